#include "VPN/AlwaysOnVPNStatusProvider.h"

#include "VPN/AppState.h"
#include "Core/NotificationNames.h"

#include "AlwaysOnVPNHelper/KillSwitchStatus.h"

namespace velmora {

std::shared_ptr<AlwaysOnVPNStatusProvider> AlwaysOnVPNStatusProvider::make(
    std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository, std::shared_ptr<alwayson::AlwaysOnVPNHelperLogger> logger,
    platform::QueuePtr observerQueue) {
    auto provider = std::shared_ptr<AlwaysOnVPNStatusProvider>(new AlwaysOnVPNStatusProvider(std::move(deviceSettingsRepository)));
    provider->registerObservers(observerQueue);
    if (logger) alwayson::AlwaysOnVPNHelperPackage::setLogger(std::move(logger));
    return provider;
}

void AlwaysOnVPNStatusProvider::killSwitchStatusUpdated(const nlohmann::json& status) {
    auto received = alwayson::KillSwitchStatus::fromDictionary(status);
    switch (received.kind()) {
    case alwayson::KillSwitchStatus::Case::pause: alwaysOnStatus.send(AlwaysOnStatus::paused(received.timeLeft())); return;
    case alwayson::KillSwitchStatus::Case::off: alwaysOnStatus.send(AlwaysOnStatus::off()); return;
    case alwayson::KillSwitchStatus::Case::unknown: alwaysOnStatus.send(AlwaysOnStatus::unknown()); return;
    case alwayson::KillSwitchStatus::Case::on: break;
    }
    auto settings = deviceSettingsRepository->deviceSettings();
    double left = settings.killSwitchCoolDownPeriod ? settings.killSwitchCoolDownPeriod->timeLeft() : 0;
    if (left == 0) alwaysOnStatus.send(AlwaysOnStatus::on(settings.isAlwaysOnVPNMandatory));
    else alwaysOnStatus.send(AlwaysOnStatus::cooldown(left));
}

void AlwaysOnVPNStatusProvider::helperConnectionLost() {
    const auto kind = alwaysOnStatus.value().kind();
    if (kind == AlwaysOnStatus::Case::off || kind == AlwaysOnStatus::Case::notPermitted) return;
    alwaysOnStatus.send(AlwaysOnStatus::unknown());
}

void AlwaysOnVPNStatusProvider::helperNotPermitted() { alwaysOnStatus.send(AlwaysOnStatus::notPermitted()); }

void AlwaysOnVPNStatusProvider::clearCoolDownRecord() {
    if (deviceSettingsRepository->killSwitchCoolDownPeriod()) deviceSettingsRepository->setKillSwitchCoolDownPeriod(std::nullopt);
}

void AlwaysOnVPNStatusProvider::registerObservers(const platform::QueuePtr& queue) {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<AlwaysOnVPNStatusProvider> weak = weak_from_this();
    didLogin_ = center.addObserver(NotificationName::didLoginNotificationKey, queue, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->clearCoolDownRecord();
    });
    appStateDidChange_ = center.addObserver(NotificationName::appStateDidChange, queue, [weak](const platform::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        const auto* state = std::any_cast<AppState>(&n.object);
        if (state && state->kind() == AppState::Case::connected) self->clearCoolDownRecord();
    });
}

} // namespace velmora
