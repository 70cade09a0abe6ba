#pragma once

#include "Auth/UserSessionDataProvider.h"
#include "Core/AppSettings.h"
#include "VPN/AppState.h"
#include "VPN/AppStateProviding.h"
#include "VPN/AppStateConnectionHelper.h"
#include "VPN/ConnectionStatusProvider.h"
#include "Core/Logger/LineLogger.h"
#include "LocalDatabase/Stores/UserServicesStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "VPN/BundlesStorageProtocol.h"
#include "VPN/NetworkStatus.h"
#include "VPN/WorkspaceStatusProvider.h"

#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/NotificationCenter.h"

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// Computes the app state from the member's VPN service, the network, the tunnel and
// sleep or wake whenever one of them changes; publishes each change through appState
// and appStateDidChange, keeps the last one under "lastAppState" while the Mac is
// awake, and at launch and after each wake reconnects to the gateway of a session that
// ended while a tunnel was up. Its state lives on the main queue: a notification posted
// on another thread is handed to the main queue, one posted there is handled at once.
class AppStateManager : public ConnectionStatusProvider,
                        public AppStateProviding,
                        public std::enable_shared_from_this<AppStateManager> {
public:
    struct Dependencies {
        std::shared_ptr<UserServicesStorageProtocol> userServicesRepository;
        std::shared_ptr<UserSessionDataProvider> userSessionManager;
        std::shared_ptr<AppStateConnectionHelper> connectionHelper;
        // The servers repository's storage: gateways by numeric id.
        std::shared_ptr<BundlesStorageProtocol> serverBundlesStorage;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        std::shared_ptr<AppSettings> appSettings;
        std::shared_ptr<WorkspaceStatusProvider> workspaceStatusProvider;
        // The network-status observer's status when the manager is built.
        std::optional<NetworkStatus> currentNetworkStatus;
        std::shared_ptr<ValidVPNStatusWaiting> validVPNStatusObserver;
        std::shared_ptr<LineLogger> logger = LineLogger::shared();
    };

    // Builds the manager, registers its observers and runs the launch decision: a
    // recompute when auto-connect on launch is on, else the last-session check.
    static std::shared_ptr<AppStateManager> create(Dependencies dependencies);
    ~AppStateManager() override;

    // The published state; subscribers get each change on the thread that made it (the main queue).
    const platform::CurrentValueSubject<AppState>& appState() const { return appState_; }
    AppState currentState() const override;
    platform::Publisher<AppState> statePublisher() const override { return appState_; }
    std::optional<NetworkStatus> currentNetworkStatus() const { return currentNetworkStatus_; }

    virtual void handleNetworkStatusChange(const platform::Notification& notification);
    virtual void registerObservers();
    virtual void checkLastSession();
    virtual void updateState();

    ConnectionStatusSummary currentConnectionInfo() const override;

protected:
    explicit AppStateManager(Dependencies dependencies);

private:
    void setCurrentState(AppState state);
    void reconnectIfTerminatedUnexpectedly();
    // Runs the block on the main queue: at once when called there.
    void onMain(std::function<void(AppStateManager&)> block);

    Dependencies deps_;
    std::optional<NetworkStatus> currentNetworkStatus_;
    platform::CurrentValueSubject<AppState> appState_{AppState::disconnected()};
    // Written on the main queue; the lock lets the location updater read it from its own queue.
    mutable std::mutex stateMutex_;
    AppState currentState_ = AppState::disconnected();
};

} // namespace velmora
