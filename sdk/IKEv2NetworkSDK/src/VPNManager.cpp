/*
 * Turns connect, disconnect and profile requests into calls on the wrapped manager, and turns the
 * state handler's status and flow events into one state record plus delegate calls. A connect
 * looks at the last recorded state and either starts at once or leaves its start with the state
 * handler until the old tunnel is down. Completion lambdas hold this object weakly, so a pending
 * operation does not keep it alive. One mutex guards the delegate, the record, the current
 * configuration and the connecting flag, which decides where a record's address and tag come from.
 */
#include "IKEv2NetworkSDK/VPNManager.h"

#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NETunnelServiceError.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"

namespace ikev2 {

using tunnelkit::ConnectVPNStateFlow;
using tunnelkit::ReconnectVPNStateFlow;
using tunnelkit::VPNStateFlow;

namespace {
std::string errorText(const std::exception_ptr& error) { return platform::ErrorObject::from(error).localizedDescription; }
// A null flow gives false, because dynamic_cast on a null pointer yields null; the flow callbacks
// below rely on that. A reconnect counts as a connect, so either kind ends the connecting phase.
bool isConnectFlow(const std::shared_ptr<VPNStateFlow>& flow) {
    return dynamic_cast<ConnectVPNStateFlow*>(flow.get()) || dynamic_cast<ReconnectVPNStateFlow*>(flow.get());
}
} // namespace

// Building takes two steps because the state handler needs a shared_ptr to this object, which does
// not exist while the constructor runs. The other methods also call weak_from_this(), which works
// only on an object owned by a shared_ptr.
std::shared_ptr<VPNManager> VPNManager::make(std::shared_ptr<NEVPNManagerProtocol> manager) {
    std::shared_ptr<VPNManager> self(new VPNManager(std::move(manager)));
    // The handler has already handled the connection's current status; taking this manager
    // as its delegate builds the first state record.
    self->stateHandler_->setDelegate(std::static_pointer_cast<tunnelkit::VPNStateHandlerDelegate>(self));
    // The load callback holds only the handler, and weakly, so a load that ends after the handler
    // is gone reports to nobody.
    std::weak_ptr<tunnelkit::VPNStateHandler> handler = self->stateHandler_;
    self->manager_->loadFromPreferences([handler](std::exception_ptr error) {
        if (!error) return;
        if (auto h = handler.lock()) h->handleError(error);
    });
    return self;
}

VPNManager::VPNManager(std::shared_ptr<NEVPNManagerProtocol> manager)
    : context_(IKEv2NetworkSDKConfiguration::context()), manager_(std::move(manager)) {
    // Needs both initialisers above to have run. The parameter has been moved from by now, so only
    // the member manager_ may be used here.
    stateHandler_ = tunnelkit::VPNStateHandler::make(manager_->systemManager(), context_);
}

void VPNManager::log(const std::string& text) const { context_->info(context_->prefix() + " " + text); }
void VPNManager::logError(const std::string& text) const { context_->error(context_->prefix() + " " + text); }

// The delegate is held weakly: its owner must keep it alive, and once it is gone the events meant
// for it are dropped.
void VPNManager::setDelegate(std::weak_ptr<VPNManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Returns a copy taken under the lock; it is empty as long as stateDidChange() has stored no
// record.
std::optional<VPNManagerState> VPNManager::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool VPNManager::isConnecting() const {
    std::lock_guard lock(mutex_);
    return isConnecting_;
}

// On failure the state handler learns of the error before the caller does. The caller's callbacks
// run even if this object has gone in the meantime, and either may be empty.
void VPNManager::createProfile(VPNConfig config, Success onSuccess, Failure onFailure) {
    log("Will create profile");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager_->createProfile(
        std::move(config),
        [weak, onSuccess] {
            if (auto self = weak.lock()) self->log("Did create profile");
            if (onSuccess) onSuccess();
        },
        [weak, onFailure](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Failed to create profile with error: " + errorText(error));
                self->stateHandler_->handleError(error);
            }
            if (onFailure) onFailure(error);
        });
}

void VPNManager::setOnDemandRules(OnDemandRules rules, bool enableOnDemand) {
    log("Will set on demand rules");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager_->setOnDemandRules(
        std::move(rules), enableOnDemand,
        [weak] {
            if (auto self = weak.lock()) self->log("Did set on demand rules");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Failed to set on demand rules with error:" + errorText(error));
                self->stateHandler_->handleError(error);
            }
        });
}

void VPNManager::deleteProfile() {
    log("Will delete profile");
    // Ends the flow in progress before the profile goes, so that a connect under way is not judged
    // against a profile being removed.
    stateHandler_->cancelCurrentFlow();
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager_->deleteProfile(
        [weak] {
            if (auto self = weak.lock()) self->log("Did delete profile");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Failed to delete profile with error: " + errorText(error));
                self->stateHandler_->handleError(error);
            }
        });
}

void VPNManager::deletePassword(Success onSuccess, Failure onFailure) {
    log("Will delete password from VPN profile");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager_->deletePassword(
        [weak, onSuccess] {
            if (auto self = weak.lock()) self->log("Did delete password from VPN profile");
            if (onSuccess) onSuccess();
        },
        [weak, onFailure](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Failed to delete password from VPN profile with error: " + errorText(error));
                self->stateHandler_->handleError(error);
            }
            if (onFailure) onFailure(error);
        });
}

// Last step of each path through connect(). The success lambda only logs; isConnecting_ is cleared
// by the flow callbacks, so a flow must already be current when this is called.
void VPNManager::startConnection(const VPNConfig& config, const OnDemandRules& rules) {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager_->connect(
        config, rules,
        [weak] {
            if (auto self = weak.lock()) self->log("Did start connection");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Did fail to start connection with error: " + errorText(error));
                self->stateHandler_->handleError(error);
            }
        });
}

// Picks one of three paths from the last recorded state. Connected or connecting: disconnect, then
// start once the old tunnel is down. Disconnecting: only wait, then start. Anything else,
// including no record yet: start at once. A missing tag matters only for the log text.
void VPNManager::connect(VPNConfig config, OnDemandRules rules) {
    const std::string tag = config.tag.value_or("<nil>");
    log("Will connect to: " + tag);
    std::optional<VPNState> current;
    {
        std::lock_guard lock(mutex_);
        // Set before any tunnel call, so that the status changes that follow are recorded with the
        // new server's address and tag. The state is copied out because the lock must not be held
        // while the handler is called: it can call back into methods that take it.
        isConnecting_ = true;
        currentConfig_ = config;
        if (state_) current = state_->vpnState;
    }
    std::weak_ptr<VPNManager> weak = weak_from_this();
    const auto scheduledLine = "Did disconnect from the last server. Starting scheduled connect to: " + tag;
    if (current == VPNState::connected || current == VPNState::connecting) {
        log("VPN is currently connected. Will try to reconnect");
        // Comes before the disconnect, so that the reconnect flow is already current when the old
        // tunnel starts to go down.
        stateHandler_->prepareForReconnect();
        log("Will disconnect from current server");
        // The true argument turns on-demand off, so its rules do not bring the old tunnel back
        // before the scheduled connect.
        manager_->disconnect(
            true,
            [weak, tag, config, rules, scheduledLine] {
                auto self = weak.lock();
                if (!self) return;
                self->log("Disconnect initated");
                self->log("Will schedule connect to: " + tag + " once VPN disconnects from current server");
                // The reconnect flow covers the new connection: no connect flow here.
                self->stateHandler_->setOnDisconnected([weak, config, rules, scheduledLine] {
                    if (auto again = weak.lock()) {
                        again->log(scheduledLine);
                        again->startConnection(config, rules);
                    }
                });
                // Success can arrive after the tunnel went down, for example down at 1 s and
                // success at 2 s. No later status change may then trigger the action just stored,
                // so it gets its chance here.
                self->stateHandler_->runPendingDisconnectAction();
            },
            [weak](std::exception_ptr error) {
                if (auto self = weak.lock()) {
                    self->logError("Did fail to disconnect with error: " + errorText(error));
                    self->stateHandler_->handleError(error);
                }
            });
        return;
    }
    if (current == VPNState::disconnecting) {
        log("VPN is currently disconnecting");
        log("Will schedule connect to: " + tag + " once VPN disconnects from current server");
        stateHandler_->setOnDisconnected([weak, config, rules, scheduledLine] {
            auto self = weak.lock();
            if (!self) return;
            self->log(scheduledLine);
            self->context_->info(self->context_->prefix() + "[VPNStateHandler] Preparing for connect");
            // The flow is made only once the old tunnel is down, so its timeout does not include
            // the wait and the old tunnel's end is not taken for a failed connect.
            self->stateHandler_->setCurrentFlow(
                VPNStateFlow::make<ConnectVPNStateFlow>(self->context_, self->context_->timeout()));
            self->startConnection(config, rules);
        });
        // The disconnect may have ended between reading the state and storing the action, so a
        // pending action is offered a run at once.
        stateHandler_->runPendingDisconnectAction();
        return;
    }
    log("VPN is currently diconnected. Will try to connect to: " + tag);
    context_->info(context_->prefix() + "[VPNStateHandler] Preparing for connect");
    stateHandler_->setCurrentFlow(VPNStateFlow::make<ConnectVPNStateFlow>(context_, context_->timeout()));
    startConnection(config, rules);
}

void VPNManager::disconnect(bool disableOnDemand) {
    {
        std::lock_guard lock(mutex_);
        // Only a recorded disconnected state returns early. With no record yet, or an invalid
        // profile, the request still goes through.
        if (state_ && state_->vpnState == VPNState::disconnected) {
            context_->info(context_->prefix() + " Is disconnected already");
            return;
        }
    }
    log("Will disconnect");
    stateHandler_->prepareForDisconnect();
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager_->disconnect(
        disableOnDemand,
        [weak] {
            if (auto self = weak.lock()) self->log("Did disconnect");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Did fail to disconnect with " + errorText(error));
                self->stateHandler_->handleError(error);
            }
        });
}

void VPNManager::didFailToConnect(bool tunnelServiceUnreachable) {
    logError("VPN did fail to connect");
    std::shared_ptr<VPNManagerDelegate> delegate;
    {
        // The flag is cleared before the delegate hears of the failure, and the delegate is called
        // after the lock is released, so it may call back into this object.
        std::lock_guard lock(mutex_);
        isConnecting_ = false;
        delegate = delegate_.lock();
    }
    if (!delegate) return;
    if (tunnelServiceUnreachable) {
        delegate->vpnManagerDidFailToReachTunnelService();
    } else {
        delegate->vpnManagerDidFailToConnect();
    }
}

bool VPNManager::failedForWantOfTunnelService() const {
    // A failed save or start reaches the flow as the error of the last state; a start the
    // service never took, as the reason the connection went down; a first save the service
    // never took, as the reason the profile went (invalid) before the start could read it.
    std::optional<platform::ErrorObject> error;
    bool ended = false;
    {
        std::lock_guard lock(mutex_);
        if (state_) {
            error = state_->error;
            ended = state_->vpnState == VPNState::disconnected || state_->vpnState == VPNState::invalid;
        }
    }
    // Asked only when the record has no error and the connection has ended; in other states this
    // error may belong to an earlier attempt.
    if (!error && ended) error = manager_->connection()->lastDisconnectError();
    return platform::isTunnelServiceUnreachable(error);
}

void VPNManager::stateDidChange(VPNState state, const std::optional<platform::ErrorObject>& error) {
    VPNManagerState record;
    std::shared_ptr<VPNManagerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // During a connect the stored profile may still describe the previous server, so the
        // requested configuration wins: going from gw-1 to gw-2, records already say gw-2 while
        // gw-1 goes down. Otherwise the profile is read, where localIdentifier holds the tag;
        // without an IKEv2 protocol both fields keep their defaults.
        if (isConnecting_ && currentConfig_) {
            record.serverAddress = currentConfig_->serverIp;
            record.tag = currentConfig_->tag;
        } else if (auto protocol =
                       std::dynamic_pointer_cast<platform::NEVPNProtocolIKEv2>(manager_->protocolConfiguration())) {
            record.serverAddress = protocol->serverAddress;
            record.tag = protocol->localIdentifier;
        }
        record.vpnState = state;
        record.connectedDate = manager_->connection()->connectedDate();
        record.error = error;
        state_ = record;
        delegate = delegate_.lock();
    }
    log("VPN state did change to: " + record.description());
    if (delegate) delegate->vpnManagerStateDidChange(record);
}

void VPNManager::flowDidFinish(const std::shared_ptr<VPNStateFlow>& flow) {
    log("Flow: " + (flow ? flow->qualifiedTypeName() : std::string("<nil>")) + " did finish");
    // The end of a disconnect flow leaves isConnecting_ alone, since a connect may be waiting for
    // it.
    if (isConnectFlow(flow)) {
        std::lock_guard lock(mutex_);
        isConnecting_ = false;
    }
}

void VPNManager::flowDidFail(const std::shared_ptr<VPNStateFlow>& flow) {
    log("Flow: " + (flow ? flow->qualifiedTypeName() : std::string("<nil>")) + " did fail");
    // The cause is worked out first, and its lock released, before didFailToConnect() takes the
    // same mutex.
    if (isConnectFlow(flow)) didFailToConnect(failedForWantOfTunnelService());
}

void VPNManager::flowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) {
    log("Flow: " + (flow ? flow->qualifiedTypeName() : std::string("<nil>")) + " did time out");
    if (isConnectFlow(flow)) didFailToConnect();
}

} // namespace ikev2
