#pragma once

#include "VPN/AppStateProviding.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "VPN/AlwaysOnVPNConfigurationProtocol.h"
#include "VPN/KillSwitchAllowedIPsProvider.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNManager.h"

#include "platform/concurrency/CancellableSet.h"
#include "platform/concurrency/NotificationCenter.h"

#include <memory>

namespace velmora {

// Whether the kill switch should be on now.
class AlwaysOnVPNConditionProvider {
public:
    virtual ~AlwaysOnVPNConditionProvider() = default;
    virtual bool isKillSwitchEnabled() const = 0;
};

// The application's one owner of the kill switch: works out whether it should be on,
// tells the helper 2 seconds after every change of the app state (changed or not), and
// keeps the helper's allowed gateway addresses current on every connection and every
// refresh of the gateway list.
class AlwaysOnVPNConfiguration : public AlwaysOnVPNConditionProvider,
                                 public AlwaysOnVPNConfigurationProtocol,
                                 public std::enable_shared_from_this<AlwaysOnVPNConfiguration> {
public:
    // Starts observing and pushes the allowed addresses once. With an address queue (a
    // serial one), the addresses are computed and handed to the helper there, in order, so
    // reading a large gateway list never holds up the caller; without one, at once.
    static std::shared_ptr<AlwaysOnVPNConfiguration> make(std::shared_ptr<KillSwitchAllowedIPsProvider> serversRepository,
                                                          std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository,
                                                          std::shared_ptr<alwayson::AlwaysOnVPNManager> alwaysOnVPNManager,
                                                          std::shared_ptr<AppStateProviding> appStateManager,
                                                          platform::QueuePtr debounceQueue = platform::DispatchQueue::main(),
                                                          platform::QueuePtr addressQueue = nullptr);

    bool isKillSwitchEnabled() const override;
    void setKillSwitchState() override;
    void setKillSwitchStateAndReport(std::function<void(bool)> answered) override;
    void startObserving();

    const std::shared_ptr<KillSwitchAllowedIPsProvider> serversRepository;
    const std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository;
    const std::shared_ptr<alwayson::AlwaysOnVPNManager> alwaysOnVPNManager;
    const std::shared_ptr<AppStateProviding> appStateManager;

private:
    AlwaysOnVPNConfiguration(std::shared_ptr<KillSwitchAllowedIPsProvider> servers, std::shared_ptr<DeviceSettingsRepository> settings,
                             std::shared_ptr<alwayson::AlwaysOnVPNManager> manager, std::shared_ptr<AppStateProviding> appState,
                             platform::QueuePtr debounceQueue)
        : serversRepository(std::move(servers)), deviceSettingsRepository(std::move(settings)),
          alwaysOnVPNManager(std::move(manager)), appStateManager(std::move(appState)), debounceQueue_(std::move(debounceQueue)) {}
    void pushAllowedIPs();

    platform::QueuePtr debounceQueue_;
    platform::QueuePtr addressQueue_;
    platform::CancellableSet subscriptions_;
    platform::ObserverToken serverBundlesDidChange_;
};

} // namespace velmora
