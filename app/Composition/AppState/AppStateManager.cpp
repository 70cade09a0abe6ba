/*
 * Reduces notifications from several sources to one state value. Observers go through onMain to
 * updateState or checkLastSession; updateState picks the first case that applies and hands it to
 * setCurrentState, which publishes and saves it only when it differs from the one before.
 * checkLastSession reads the saved state back and chooses between a reconnect and a plain
 * recompute, so what setCurrentState saves, and when, decides what happens after a launch or a
 * wake.
 */
#include "Composition/AppState/AppStateManager.h"

#include "Core/NotificationNames.h"
#include "Models/ServerBundleQueries.h"

#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

namespace {
constexpr char logPrefix[] = "[AppStateManager] ";
}

std::shared_ptr<AppStateManager> AppStateManager::create(Dependencies dependencies) {
    // The constructor is protected, so make_shared can't reach it. Registration has to wait until
    // the shared_ptr exists, because weak_from_this() is empty inside a constructor. It comes
    // before the first state decision so that a change during that decision isn't missed.
    std::shared_ptr<AppStateManager> manager(new AppStateManager(std::move(dependencies)));
    manager->registerObservers();
    if (manager->deps_.userSettingsRepository->autoConnectOnAppLaunchEnabled()) {
        manager->updateState();
    } else {
        manager->checkLastSession();
    }
    return manager;
}

// deps_ is declared before currentNetworkStatus_ and is therefore initialised first; the status
// must be read from deps_, as the parameter has been moved from by then.
AppStateManager::AppStateManager(Dependencies dependencies)
    : deps_(std::move(dependencies)), currentNetworkStatus_(deps_.currentNetworkStatus) {}

AppStateManager::~AppStateManager() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void AppStateManager::onMain(std::function<void(AppStateManager&)> block) {
    if (platform::isMainThread()) {
        block(*this);
        return;
    }
    // The queued block holds the manager weakly: if the last owner lets go before the main queue
    // gets to it, the block does nothing.
    platform::DispatchQueue::main()->async([weak = weak_from_this(), block = std::move(block)] {
        if (auto self = weak.lock()) block(*self);
    });
}

void AppStateManager::registerObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    const std::weak_ptr<AppStateManager> weak = weak_from_this();
    center.addObserver<AppStateManager>(weak, NotificationName::networkStatusDidChangeNotificationKey,
                                        [](AppStateManager& self, const platform::Notification& notification) {
                                            // The notification is captured by value because the
                                            // block may run after the post has returned.
                                            self.onMain([notification](AppStateManager& manager) {
                                                manager.handleNetworkStatusChange(notification);
                                            });
                                        });
    for (const char* name : {NotificationName::vpnStatusDidChangeNotification,
                             NotificationName::userServicesDidChangeNotificationKey}) {
        center.addObserver<AppStateManager>(weak, name, [](AppStateManager& self, const platform::Notification&) {
            self.onMain([](AppStateManager& manager) { manager.updateState(); });
        });
    }
    center.addObserver<AppStateManager>(weak, NotificationName::workspaceStatusDidChange,
                                        [](AppStateManager& self, const platform::Notification&) {
                                            self.onMain([](AppStateManager& manager) {
                                                // The status is read when the block runs, not when
                                                // the notification was posted, and a change to
                                                // anything but awake is ignored.
                                                if (manager.deps_.workspaceStatusProvider->status() ==
                                                    WorkspaceStatus::awake)
                                                    manager.checkLastSession();
                                            });
                                        });
}

void AppStateManager::handleNetworkStatusChange(const platform::Notification& notification) {
    std::optional<NetworkStatus> status = networkStatus(notification);
    // A notification without a readable status keeps the last known one and triggers no recompute.
    if (!status) return;
    currentNetworkStatus_ = std::move(status);
    updateState();
}

// The order of the checks sets the priority: without an active service the state is inactive even
// if the network is down too, and the tunnel is looked at only once both checks pass.
void AppStateManager::updateState() {
    std::optional<clientapi::UserService> service = deps_.userServicesRepository->vpnService();
    if (!service || !isActive(*service)) {
        setCurrentState(AppState::inactive());
        return;
    }
    // An unknown network status counts as reachable; only a status known to be unreachable stops
    // here.
    if (currentNetworkStatus_ && !currentNetworkStatus_->isReachable()) {
        setCurrentState(AppState::noNetwork());
        return;
    }
    const VPNStatus status = deps_.connectionHelper->connectionStatus();
    std::optional<clientapi::ServerBundle> bundle;
    if (status.kind() != VPNStatus::Case::invalid && status.bundleId()) {
        // An id the storage doesn't know leaves the bundle empty, and the state is still built
        // from the tunnel status.
        bundle = deps_.serverBundlesStorage->serverBundle(*status.bundleId());
        if (bundle) removeIKEv2Technologies(*bundle);
    }
    const std::optional<clientapi::ServerProtocol> preferredProtocol =
        deps_.userSettingsRepository->currentSettings().preferredProtocol;
    AppState state(status, std::move(bundle), preferredProtocol);
    // Taken before the state is moved away on the next line.
    const std::string description = state.statusDescription();
    setCurrentState(std::move(state));
    deps_.logger->info(logPrefix + description);
}

AppState AppStateManager::currentState() const {
    std::lock_guard lock(stateMutex_);
    return currentState_;
}

void AppStateManager::setCurrentState(AppState state) {
    AppState previous;
    {
        // The lock covers only the swap. Publishing under it would deadlock as soon as a
        // subscriber called currentState(), since the mutex isn't recursive.
        std::lock_guard lock(stateMutex_);
        previous = currentState_;
        currentState_ = state;
    }
    // An equal state ends here, so repeated notifications cause no second publish, reconnect or
    // save. The same goes for a first result equal to the initial disconnected state.
    if (state == previous) return;
    const AppState current = std::move(state);
    // Subscribers run before the reconnect and the notification, and currentState() already gives
    // them the new value.
    appState_.send(current);
    if (current.kind() == AppState::Case::disconnected)
        deps_.connectionHelper->reconnectAfterUnexpectedDisconnection(current.bundle());
    platform::NotificationCenter::defaultCenter().post(NotificationName::appStateDidChange, current);
    // Not saving during sleep keeps the state from before it. If a tunnel was connected and drops
    // while the Mac sleeps, "connected" stays stored, and the check after waking finds it and
    // reconnects.
    if (deps_.workspaceStatusProvider->status() == WorkspaceStatus::awake)
        deps_.appSettings->defaults()->setObject(AppSettings::Keys::lastAppState, current.lastAppStateDictionary());
}

void AppStateManager::checkLastSession() {
    const VPNStatus status = deps_.connectionHelper->connectionStatus();
    switch (status.kind()) {
    case VPNStatus::Case::connecting:
        deps_.logger->info(std::string(logPrefix) +
                           "Last session check: Trigger reconnect to prevent (possible) indefinite 'connecting' state");
        reconnectIfTerminatedUnexpectedly();
        break;
    case VPNStatus::Case::disconnected:
        reconnectIfTerminatedUnexpectedly();
        break;
    case VPNStatus::Case::invalid:
        deps_.logger->info(std::string(logPrefix) +
                           "Last session check found that app currently is in invalid state, so will wait for valid state");
        // The wait may end long after this call, hence the weak reference. Only a first valid
        // status of disconnected leads to the reconnect check; with another one there is no ended
        // session to restore.
        deps_.validVPNStatusObserver->waitForValidStatus([weak = weak_from_this()](const VPNStatus& valid) {
            if (valid.kind() != VPNStatus::Case::disconnected) return;
            if (auto self = weak.lock())
                self->onMain([](AppStateManager& manager) { manager.reconnectIfTerminatedUnexpectedly(); });
        });
        break;
    case VPNStatus::Case::connected:
    case VPNStatus::Case::disconnecting:
        // A tunnel that is up or closing is left alone: no reconnect and no recompute from here.
        deps_.logger->info(std::string(logPrefix) + "Last session check found that app currently is in connection state");
        break;
    }
}

void AppStateManager::reconnectIfTerminatedUnexpectedly() {
    std::optional<nlohmann::json> stored = deps_.appSettings->defaults()->dictionary(AppSettings::Keys::lastAppState);
    // Nothing saved, as on a first launch, means there is no session to restore.
    if (!stored) {
        updateState();
        return;
    }
    std::optional<AppState> last = AppState::fromLastAppStateDictionary(*stored, *deps_.serverBundlesStorage);
    // These kinds mean the session stopped before a disconnected state could be saved. A saved
    // disconnected state, an unreadable one or one without a bundle falls through to the
    // recompute.
    if (last && last->bundle() &&
        (last->kind() == AppState::Case::connecting || last->kind() == AppState::Case::connected ||
         last->kind() == AppState::Case::disconnecting)) {
        deps_.logger->info(std::string(logPrefix) + "Last session has unhandled termination, going to reconnect to: " +
                           last->bundle()->identifier.value_or(""));
        // Returns without a recompute; the state follows when a later notification reaches
        // updateState.
        deps_.connectionHelper->connect(*last->bundle(), true);
        return;
    }
    updateState();
}

ConnectionStatusSummary AppStateManager::currentConnectionInfo() const {
    using Status = ConnectionStatusSummary::Status;
    // The tunnel status is read live here, while the rest of the answer comes from the stored
    // state, which currentState() copies under the lock.
    if (deps_.userSessionManager->hasCheckedDSPCompliance() == SessionReadiness::ready &&
        deps_.connectionHelper->connectionStatus().kind() == VPNStatus::Case::invalid)
        return {Status::unknown, std::nullopt};
    const AppState state = currentState();
    switch (state.kind()) {
    case AppState::Case::disconnecting:
    case AppState::Case::connecting:
        return {Status::changing, std::nullopt};
    case AppState::Case::connected:
        // ConnectionData needs all three values. A connected state with a server IP and a protocol
        // but no internal IP is reported as changing, so a caller that sees connected has the data
        // as well.
        if (state.serverIp() && state.serverProtocol() && state.internalIp())
            return {Status::connected, ConnectionData{*state.internalIp(), *state.serverIp(), *state.serverProtocol()}};
        return {Status::changing, std::nullopt};
    default:
        return {Status::notConnected, std::nullopt};
    }
}

} // namespace velmora
