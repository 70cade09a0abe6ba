#include "UI/Screens/Main/Logic/AlwaysOnBannerModel.h"

#include "API/JSONHelpers.h"
#include "Core/LocalizedString.h"
#include "Core/ServiceHosts.h"
#include "UI/Screens/Main/Logic/TextTemplate.h"

#include "platform/concurrency/Clock.h"
#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

AlwaysOnBannerModel::AlwaysOnBannerModel(PauseKillSwitch pauseKillSwitch,
                                         std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
                                         std::shared_ptr<URLOpener> urlOpener)
    : pauseKillSwitch_(std::move(pauseKillSwitch)),
      deviceSettingsRepository_(std::move(deviceSettingsRepository)),
      urlOpener_(std::move(urlOpener)) {}

std::string AlwaysOnBannerModel::downloadPageURL() {
    return std::string("https://") + ServiceHosts::webHost + ServiceHosts::downloadPagePath;
}

AlwaysOnBannerModel::Rendering AlwaysOnBannerModel::render(const AlwaysOnStatus& status) const {
    Rendering rendering;
    switch (status.kind()) {
    case AlwaysOnStatus::Case::off: rendering.isHidden = true; break;
    case AlwaysOnStatus::Case::paused:
        rendering.text = formatTemplate(localizedString("always_on_vpn_is_paused_title_template"),
                                        {durationText(status.timeLeft())});
        break;
    case AlwaysOnStatus::Case::cooldown:
        rendering.text = formatTemplate(localizedString("always_on_vpn_is_cooling_down_title_template"),
                                        {durationText(status.timeLeft())});
        break;
    case AlwaysOnStatus::Case::unknown: rendering.text = localizedString("always_on_vpn_loading_status_title"); break;
    case AlwaysOnStatus::Case::notPermitted:
        rendering.text = localizedString("always_on_vpn_not_permitted_title");
        break;
    case AlwaysOnStatus::Case::on: {
        const bool download = reason == InternetAccessReason::downloadApp;
        const char* key = status.enforced() ? (download ? "always_on_vpn_is_on_enforced_download_app_title"
                                                        : "always_on_vpn_is_on_enforced_title")
                                            : (download ? "always_on_vpn_is_on_download_app_title"
                                                        : "always_on_vpn_is_on_title");
        rendering.text = localizedString(key);
        rendering.isClickable = true;
        break;
    }
    }
    return rendering;
}

void AlwaysOnBannerModel::pause() {
    std::weak_ptr<AlwaysOnBannerModel> weak = weak_from_this();
    if (pauseKillSwitch_) {
        pauseKillSwitch_([weak](bool success) {
            if (!success) return;
            // The helper answers on its own queue; the record is written from the main queue.
            platform::DispatchQueue::main()->async([weak] {
                if (auto self = weak.lock()) self->recordPause();
            });
        });
    }
    if (reason == InternetAccessReason::downloadApp && urlOpener_) urlOpener_->open(downloadPageURL(), [](bool) {});
}

void AlwaysOnBannerModel::recordPause() {
    if (!deviceSettingsRepository_) return;
    auto stored = deviceSettingsRepository_->killSwitchCoolDownPeriod();
    int64_t pauseCount = stored ? stored->pauseCount + 1 : 1;
    deviceSettingsRepository_->setKillSwitchCoolDownPeriod(
        KillSwitchCoolDownPeriod(pauseCount, platform::Clock::shared()->now()));
}

} // namespace velmora
