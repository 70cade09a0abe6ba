#pragma once

#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "VPN/AlwaysOnStatus.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"
#include "AlwaysOnVPNHelper/AppConnection.h"

#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/NotificationCenter.h"

#include <memory>

namespace velmora {

// Receives the helper's kill-switch pushes and publishes them for the always-on banner,
// with the pause cool-down applied: a member who pauses again and again waits longer
// and longer before the banner offers the next pause. Every sign-in and every
// established connection starts the count afresh.
class AlwaysOnVPNStatusProvider : public alwayson::AppConnection, public std::enable_shared_from_this<AlwaysOnVPNStatusProvider> {
public:
    // Registers the observers and hands the logger to the helper package (when given).
    static std::shared_ptr<AlwaysOnVPNStatusProvider> make(std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
                                                           std::shared_ptr<alwayson::AlwaysOnVPNHelperLogger> logger = nullptr,
                                                           platform::QueuePtr observerQueue = platform::DispatchQueue::main());

    void killSwitchStatusUpdated(const nlohmann::json& status) override;
    // The helper went away: a status other than off is no longer known to hold, so the
    // banner shows unknown (checking) until the helper is heard again. An off switch
    // stays off: no rules are in force, and a helper that is gone cannot put any in force.
    void helperConnectionLost() override;
    // The helper cannot be reached from this session: the banner says so instead of
    // checking for ever.
    void helperNotPermitted() override;

    const platform::CurrentValueSubject<AlwaysOnStatus> alwaysOnStatus{AlwaysOnStatus::unknown()};
    const std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository;

private:
    explicit AlwaysOnVPNStatusProvider(std::shared_ptr<DeviceSettingsRepository> repository)
        : deviceSettingsRepository(std::move(repository)) {}
    void registerObservers(const platform::QueuePtr& queue);
    void clearCoolDownRecord();

    platform::ObserverToken didLogin_;
    platform::ObserverToken appStateDidChange_;
};

} // namespace velmora
