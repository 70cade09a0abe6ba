#pragma once

#include "Auth/URLOpener.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "VPN/AlwaysOnStatus.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The always-on banner's decisions: the text for a kill-switch status (the pausing link
// marked with the tag "a"), whether a click pauses, and the pause with its record.
class AlwaysOnBannerModel : public std::enable_shared_from_this<AlwaysOnBannerModel> {
public:
    enum class InternetAccessReason { ordinary, downloadApp };

    // Asks the always-on helper to pause the kill switch; the completion says whether it did.
    using PauseKillSwitch = std::function<void(std::function<void(bool)>)>;

    struct Rendering {
        bool isHidden = false;
        // None keeps the text shown before (the banner is hidden then).
        std::optional<std::string> text;
        bool isClickable = false;
        friend bool operator==(const Rendering&, const Rendering&) = default;
    };

    AlwaysOnBannerModel(PauseKillSwitch pauseKillSwitch, std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
                        std::shared_ptr<URLOpener> urlOpener);

    InternetAccessReason reason = InternetAccessReason::ordinary;

    Rendering render(const AlwaysOnStatus& status) const;
    // Pauses; a successful pause is recorded (on the main queue). While the reason is
    // downloadApp the download page opens at once, whatever the pause's outcome.
    void pause();

    static std::string downloadPageURL();

private:
    void recordPause();

    PauseKillSwitch pauseKillSwitch_;
    std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository_;
    std::shared_ptr<URLOpener> urlOpener_;
};

} // namespace velmora
