#pragma once

#include "API/API.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The decisions of the smart-access name editor. The entry keeps only ASCII letters and
// digits, lower-cased; up to 32 of them make a name. The action saves a non-empty name
// and removes the stored one for an empty entry; while the entry is too long it does
// nothing (an over-long entry counts as empty, and acting on it would remove the name).
// Requests go through the service; their endings arrive on the main queue.
class SmartAccessInputViewModel : public std::enable_shared_from_this<SmartAccessInputViewModel> {
public:
    static constexpr size_t maximumLength = 32;

    struct State {
        std::string text;                    // the field's (filtered) text
        bool actionEnabled = false;          // the action button: active and enabled
        bool saving = false;                 // a request runs: field off, spinner in the button
        std::optional<std::string> tooltip;  // the message under the input
    };

    // refreshSmartAccessName: forces a refresh of the stored name from the service (used
    // when a save is answered without the record).
    SmartAccessInputViewModel(std::shared_ptr<API> apiService, std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                              std::function<void()> refreshSmartAccessName = {});

    const std::shared_ptr<API> apiService;
    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;

    std::function<void()> onChange;
    // The request failed: the text to show (the service's message when it sent one).
    std::function<void(const std::string& message)> onFailure;
    // The change is stored: close the editor.
    std::function<void()> onFinished;

    const State& state() const { return state_; }
    const std::string& originalDeviceName() const { return originalDeviceName_; }
    const std::string& currentDeviceName() const { return currentDeviceName_; }

    // "smart_access_change_name_title" when a name is stored, else "smart_access_set_name_title".
    std::string headlineTitle() const;

    // Reads the stored name into the field.
    void setUp();
    void textDidChange(const std::string& text);
    // The button and Return alike.
    void performAction();

    // Lower-case ASCII letters and digits only.
    static std::string filtered(const std::string& text);

private:
    std::string enteredDeviceName();
    void updateActionButton();
    void submitDeviceName();
    void removeDeviceName();
    void showSavingState();
    void hideSavingState();
    void succeeded();
    void failed(const std::exception_ptr& error);
    void changed();

    std::function<void()> refreshSmartAccessName_;
    State state_;
    std::string originalDeviceName_;
    std::string currentDeviceName_;
};

} // namespace velmora
