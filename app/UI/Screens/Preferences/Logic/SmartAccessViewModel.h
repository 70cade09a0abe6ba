#pragma once

#include "Auth/URLOpener.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "UI/Screens/Main/Logic/Clipboard.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>
#include <string>

namespace velmora {

// The smart remote access tab: the stored host name, which buttons it offers (set a name
// without one; copy and change with one), copying the host name and the help page. It
// follows "smartAccessDeviceNameDidChange" on the main queue, wherever that is posted.
class SmartAccessViewModel : public std::enable_shared_from_this<SmartAccessViewModel> {
public:
    struct State {
        std::string deviceName;  // the host name, shown as plain text
        bool setNameHidden = false;
        bool copyAndChangeHidden = true;
        friend bool operator==(const State&, const State&) = default;
    };

    static std::shared_ptr<SmartAccessViewModel> make(std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                                                      std::shared_ptr<Clipboard> clipboard,
                                                      std::shared_ptr<URLOpener> urlOpener);
    ~SmartAccessViewModel();

    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;

    std::function<void()> onChange;

    const State& state() const { return state_; }
    void updateDeviceName();
    void copyDeviceName();
    void openLearnMore();

    // The info line: the template with the product name.
    static std::string infoText();
    static std::string learnMoreURL();

private:
    SmartAccessViewModel(std::shared_ptr<UserSettingsRepository> userSettingsRepository, std::shared_ptr<Clipboard> clipboard,
                         std::shared_ptr<URLOpener> urlOpener);

    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<URLOpener> urlOpener_;
    State state_;
    platform::ObserverToken observer_;
};

} // namespace velmora
