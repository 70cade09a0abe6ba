#include "VPN/AlwaysOnVPNConfiguration.h"

#include "Core/NotificationNames.h"

#include "platform/base/PlatformLog.h"

namespace velmora {

std::shared_ptr<AlwaysOnVPNConfiguration> AlwaysOnVPNConfiguration::make(
    std::shared_ptr<KillSwitchAllowedIPsProvider> serversRepository, std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
    std::shared_ptr<alwayson::AlwaysOnVPNManager> alwaysOnVPNManager, std::shared_ptr<AppStateProviding> appStateManager,
    platform::QueuePtr debounceQueue, platform::QueuePtr addressQueue) {
    auto configuration = std::shared_ptr<AlwaysOnVPNConfiguration>(
        new AlwaysOnVPNConfiguration(std::move(serversRepository), std::move(deviceSettingsRepository), std::move(alwaysOnVPNManager),
                                     std::move(appStateManager), std::move(debounceQueue)));
    configuration->addressQueue_ = std::move(addressQueue);
    configuration->startObserving();
    configuration->pushAllowedIPs();
    return configuration;
}

bool AlwaysOnVPNConfiguration::isKillSwitchEnabled() const {
    auto state = appStateManager->currentState();
    // Connected to a gateway that tunnels only listed networks: the rest of the traffic
    // must flow outside the tunnel, so the kill switch stays off.
    if (state.kind() == AppState::Case::connected && state.bundle() && state.bundle()->hasTunnelCidrs()) return false;
    auto settings = deviceSettingsRepository->deviceSettings();
    if (settings.isAlwaysOnVPNMandatory) return true;
    return settings.enableAlwaysOnVPN;
}

void AlwaysOnVPNConfiguration::setKillSwitchState() { setKillSwitchStateAndReport(nullptr); }

void AlwaysOnVPNConfiguration::setKillSwitchStateAndReport(std::function<void(bool)> answered) {
    platform::PlatformLog::info(std::string("[AlwaysOnVPNConfiguration] Will set Kill Switch state to: ") +
                                (isKillSwitchEnabled() ? "enabled" : "disabled"));
    alwaysOnVPNManager->setKillSwitch(isKillSwitchEnabled(), [answered = std::move(answered)](bool ok) {
        platform::PlatformLog::info(ok ? "[AlwaysOnVPNConfiguration] Did set Kill Switch state"
                                       : "[AlwaysOnVPNConfiguration] Did fail to set Kill Switch state");
        // An unreachable helper answers on the connector's queue, a reply on the main queue.
        if (answered) platform::DispatchQueue::main()->async([answered, ok] { answered(ok); });
    });
}

void AlwaysOnVPNConfiguration::pushAllowedIPs() {
    if (!addressQueue_) {
        alwaysOnVPNManager->updateKillSwitchAllowed(serversRepository->killSwitchAllowedIPs());
        return;
    }
    // The repository and the manager outlive the work: the block holds them, not the configuration.
    addressQueue_->async([servers = serversRepository, manager = alwaysOnVPNManager] {
        manager->updateKillSwitchAllowed(servers->killSwitchAllowedIPs());
    });
}

void AlwaysOnVPNConfiguration::startObserving() {
    std::weak_ptr<AlwaysOnVPNConfiguration> weak = weak_from_this();
    auto states = appStateManager->statePublisher();
    // Allowed addresses: on every connected state (the current one included) and after
    // every refresh of the gateway list.
    subscriptions_.insert(states.filter([](const AppState& s) { return s.kind() == AppState::Case::connected; })
                              .sink([weak](const AppState&) {
                                  if (auto self = weak.lock()) self->pushAllowedIPs();
                              }));
    serverBundlesDidChange_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::serverBundlesDidChangeNotificationKey, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->pushAllowedIPs();
        });
    // The switch: 2 seconds after the state last changed, every time.
    subscriptions_.insert(states.debounce(std::chrono::seconds(2), debounceQueue_).sink([weak](const AppState&) {
        if (auto self = weak.lock()) self->setKillSwitchState();
    }));
}

} // namespace velmora
