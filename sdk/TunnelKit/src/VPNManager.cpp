/*
 * Finds or creates the app's VPN profile, runs operations on it and publishes its state to a
 * delegate. Loading ends in install, which pairs the profile with a fresh VPNStateHandler;
 * operations called before that are parked and replayed on the main queue. Requests go to the
 * profile object, while status changes and flow results come back through the handler, are turned
 * into a VPNManagerState and stored. mutex_ guards the shared fields and is released before calls
 * to the delegate or the handler, because those can lead back here.
 */
#include "TunnelKit/VPNManager.h"

#include "TunnelKit/ProviderConfiguration.h"
#include "TunnelKit/SystemVPNConfiguration.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NETunnelServiceError.h"
#include "platform/tunnels/NEVPNPreferences.h"

#include <utility>

namespace tunnelkit {

using platform::DispatchQueue;
using platform::NETunnelProviderManager;

std::shared_ptr<VPNManager> VPNManager::make(SDKContextPtr context, ProviderSettings settings, ProfilesLoader loader,
                                             NewProfile newProfile) {
    std::shared_ptr<VPNManager> manager(
        new VPNManager(std::move(context), std::move(settings), std::move(loader), std::move(newProfile)));
    // Loading starts here and not in the constructor, because it needs weak_from_this, which works
    // once a shared_ptr owns the object.
    manager->loadManager();
    return manager;
}

VPNManager::VPNManager(SDKContextPtr context, ProviderSettings settings, ProfilesLoader loader, NewProfile newProfile)
    : context_(std::move(context)),
      settings_(std::move(settings)),
      loader_(std::move(loader)),
      newProfile_(std::move(newProfile)) {
    if (!loader_) {
        loader_ = [](NETunnelProviderManager::LoadAllCompletion completion) {
            NETunnelProviderManager::loadAllFromPreferences(std::move(completion));
        };
    }
    if (!newProfile_) {
        newProfile_ = [] { return NETunnelProviderManager::make(); };
    }
}

void VPNManager::setDelegate(std::weak_ptr<VPNManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::optional<VPNManagerState> VPNManager::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}
bool VPNManager::isConnecting() const {
    std::lock_guard lock(mutex_);
    return isConnecting_;
}
std::optional<std::string> VPNManager::providerBundleIdentifier() const {
    std::lock_guard lock(mutex_);
    return providerBundleIdentifier_;
}
// Returns a shared_ptr copy, so a caller can go on using the profile without the mutex even if
// install replaces it meanwhile.
std::shared_ptr<NEVPNManagerProtocol> VPNManager::manager() const {
    std::lock_guard lock(mutex_);
    return manager_;
}
std::shared_ptr<VPNStateHandler> VPNManager::stateHandler() const {
    std::lock_guard lock(mutex_);
    return stateHandler_;
}

std::string VPNManager::errorText(const std::exception_ptr& error) {
    return platform::ErrorObject::from(error).localizedDescription;
}

// A null flow gives false, since dynamic_cast of a null pointer yields null. A reconnect counts
// too, as it ends in a connect.
bool VPNManager::isConnectFlow(const std::shared_ptr<VPNStateFlow>& flow) {
    return dynamic_cast<ConnectVPNStateFlow*>(flow.get()) || dynamic_cast<ReconnectVPNStateFlow*>(flow.get());
}

// Loading

void VPNManager::loadManager() {
    std::weak_ptr<VPNManager> weak = weak_from_this();
    loader_([weak](std::optional<NETunnelProviderManager::Managers> profiles, std::exception_ptr error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error && !profiles) {
            error = std::make_exception_ptr(Error(Exception::packetTunnelProviderExtensionNotFound));
        }
        // A failed load publishes the error state and leaves manager_ as it was, so operations
        // parked before a first successful load stay parked.
        if (error) {
            self->stateDidChange(VPNState::error, platform::ErrorObject::from(error));
            return;
        }
        const std::string configured = self->settings_.providerBundleIdentifier();
        const bool identifierSet = self->settings_.isIdentifierSet && self->settings_.isIdentifierSet();
        std::shared_ptr<NETunnelProviderManager> chosen;
        // Without a set identifier a lone profile is taken whatever its own identifier is.
        // Otherwise the first profile whose identifier equals the configured one wins: with
        // profiles A and B and B configured, the loop passes A and picks B. No match leaves chosen
        // empty.
        if (!identifierSet && profiles->size() <= 1) {
            if (!profiles->empty()) chosen = profiles->front();
        } else {
            for (const auto& candidate : *profiles) {
                auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(
                    candidate->protocolConfiguration());
                if (protocol && protocol->providerBundleIdentifier == configured) {
                    chosen = candidate;
                    break;
                }
            }
        }
        if (!chosen) {
            // A new profile, saved only by the operations.
            chosen = self->newProfile_();
            chosen->setLocalizedDescription("Ferrowave");
            auto protocol = std::make_shared<platform::NETunnelProviderProtocol>();
            protocol->providerBundleIdentifier = configured;
            chosen->setProtocolConfiguration(protocol);
        }
        self->install(chosen);
    });
}

// Makes profile the current one, in an order that matters: the new operations object goes in
// first, then the old handler is silenced, then the new handler is stored and given its delegate.
// Parked operations run after that, when they can find both.
void VPNManager::install(std::shared_ptr<NETunnelProviderManager> profile) {
    auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(profile->protocolConfiguration());
    auto operations = std::make_shared<SystemVPNConfiguration>(context_, profile);
    std::shared_ptr<VPNStateHandler> oldHandler;
    std::shared_ptr<NEVPNManagerProtocol> replaced;
    {
        std::lock_guard lock(mutex_);
        providerBundleIdentifier_ = protocol ? protocol->providerBundleIdentifier : std::nullopt;
        replaced = std::exchange(manager_, operations);
        oldHandler = std::move(stateHandler_);
    }
    // Operations already queued on the replaced profile keep it until their last step.
    replaced.reset();
    // Without a delegate the old handler can no longer report the replaced profile's states as
    // current ones.
    if (oldHandler) oldHandler->setDelegate({});
    auto handler = VPNStateHandler::make(profile, context_);
    {
        // The lock ends before setDelegate, whose immediate report enters stateDidChange and takes
        // mutex_ itself.
        std::lock_guard lock(mutex_);
        stateHandler_ = handler;
    }
    // The handler reports its state at once, which publishes the first state.
    handler->setDelegate(std::static_pointer_cast<VPNStateHandlerDelegate>(shared_from_this()));
    onVPNManagerDidLoadQueue_.runTasks();
    std::weak_ptr<VPNStateHandler> weakHandler = handler;
    // Refreshes the profile from the store. A failure goes to the handler made for this profile,
    // held weakly, and not to one installed since.
    operations->loadFromPreferences([weakHandler](std::exception_ptr error) {
        if (!error) return;
        if (auto h = weakHandler.lock()) h->handleError(error);
    });
}

// Before the first load the check itself is queued. install sets manager_ before it runs the
// queue, so the second call goes on to compare identifiers and does not queue again.
void VPNManager::reloadIfProviderChanged() {
    if (!manager()) {
        std::weak_ptr<VPNManager> weak = weak_from_this();
        onVPNManagerDidLoadQueue_.add([weak](TasksQueue::Completion completion) {
            if (auto self = weak.lock()) self->reloadIfProviderChanged();
            completion();
        });
        return;
    }
    const auto current = providerBundleIdentifier();
    if (current && *current == settings_.providerBundleIdentifier()) return;
    loadManager();
}

// Returns true when the operation was put off because no profile is loaded, in which case the
// caller must return at once. The replay calls the same operation again, which then finds a
// manager and goes through.
bool VPNManager::park(std::function<void(VPNManager&)> replay) {
    if (manager()) return false;
    std::weak_ptr<VPNManager> weak = weak_from_this();
    onVPNManagerDidLoadQueue_.add([weak, replay = std::move(replay)](TasksQueue::Completion completion) {
        // Replayed from the main queue and not from within the task, since runTasks holds its
        // queue's lock while it starts tasks. completion therefore means that the replay was
        // scheduled, not that it is done.
        DispatchQueue::main()->async([weak, replay] {
            if (auto self = weak.lock()) replay(*self);
        });
        completion();
    });
    return true;
}

// Operations

void VPNManager::isProfileSet(std::function<void(bool)> completion) {
    if (park([=](VPNManager& self) { self.isProfileSet(completion); })) return;
    manager()->isProfileSet(std::move(completion));
}

void VPNManager::createProfile(VPNConfig config, Success onSuccess, Failure onFailure) {
    if (park([=](VPNManager& self) { self.createProfile(config, onSuccess, onFailure); })) return;
    log("Will create profile");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager()->createProfile(
        providerBundleIdentifier(), config,
        [weak, onSuccess] {
            if (auto self = weak.lock()) self->log("Did create profile");
            if (onSuccess) onSuccess();
        },
        [weak, onFailure](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Failed to create profile with error: " + errorText(error));
                if (auto handler = self->stateHandler()) handler->handleError(error);
            }
            if (onFailure) onFailure(error);
        });
}

// A failure here is only logged; unlike in createProfile it is not passed to the state handler, so
// this path leaves the published state as it is.
void VPNManager::saveConfig(VPNConfig config, OnDemandRules rules, bool enableOnDemand) {
    if (park([=](VPNManager& self) { self.saveConfig(config, rules, enableOnDemand); })) return;
    log("Will save new config");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager()->saveConfig(
        providerBundleIdentifier(), config, rules, enableOnDemand,
        [weak] {
            if (auto self = weak.lock()) self->log("Did save new config");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) self->logError("Failed to save new config with error: " + errorText(error));
        });
}

void VPNManager::setOnDemandRules(OnDemandRules rules, bool enableOnDemand) {
    if (park([=](VPNManager& self) { self.setOnDemandRules(rules, enableOnDemand); })) return;
    log("Will set on demand rules");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager()->setOnDemandRules(
        rules, enableOnDemand,
        [weak] {
            if (auto self = weak.lock()) self->log("Did set on demand rules");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Failed to set on demand rules with error:" + errorText(error));
                if (auto handler = self->stateHandler()) handler->handleError(error);
            }
        });
}

void VPNManager::deletePassword(Success onSuccess, Failure onFailure) {
    if (park([=](VPNManager& self) { self.deletePassword(onSuccess, onFailure); })) return;
    log("Will delete password from VPN profile");
    std::weak_ptr<VPNManager> weak = weak_from_this();
    // The caller's callbacks are called too, so that a caller who passes them learns the outcome.
    manager()->deletePassword(
        [weak, onSuccess] {
            if (auto self = weak.lock()) self->log("Did delete password from VPN profile");
            if (onSuccess) onSuccess();
        },
        [weak, onFailure](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Failed to delete password from VPN profile with error: " + errorText(error));
                if (auto handler = self->stateHandler()) handler->handleError(error);
            }
            if (onFailure) onFailure(error);
        });
}

void VPNManager::deleteProfile() {
    if (park([](VPNManager& self) { self.deleteProfile(); })) return;
    log("Will delete profile");
    // Cancelled before the removal is requested, so that no flow is left waiting on a profile that
    // is going away.
    if (auto handler = stateHandler()) handler->cancelCurrentFlow();
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager()->deleteProfile(
        [weak] {
            if (auto self = weak.lock()) self->log("Did delete profile");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Failed to delete profile with error: " + errorText(error));
                if (auto handler = self->stateHandler()) handler->handleError(error);
            }
        });
}

// Takes one of three ways by the last stored state: connected or connecting disconnects first and
// then reconnects, disconnecting waits for the end and then connects, and other states, such as
// disconnected or invalid, connect straight away. With no state stored yet the whole call is
// queued and made again.
void VPNManager::connect(VPNConfig config, OnDemandRules rules) {
    if (park([=](VPNManager& self) { self.connect(config, rules); })) return;
    // First of all, so that the provider gets going while everything else of the connect
    // (its status, the save, a disconnect from the current server) takes its time.
    manager()->prepareConnect();
    const std::string tag = config.tag.value_or("<nil>");
    log("Will connect to: " + tag);
    std::weak_ptr<VPNManager> weak = weak_from_this();
    std::optional<VPNState> current;
    {
        std::lock_guard lock(mutex_);
        if (state_) current = state_->vpnState;
    }
    // This can happen on a first load, between install storing manager_ and the new handler's
    // first report. The repeated call goes through the main queue, because the task queue's lock
    // is held while its tasks are started.
    if (!current) {
        log("Delaying connect because VPNManager is not fully loaded yet");
        onVPNManagerDidInitializeQueue_.add([weak, config, rules](TasksQueue::Completion completion) {
            if (auto self = weak.lock()) {
                self->log("Will start delayed connection to: " + config.tag.value_or("<nil>"));
                DispatchQueue::main()->async([weak, config, rules] {
                    if (auto again = weak.lock()) again->connect(config, rules);
                });
            }
            completion();
        });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Set before this attempt is requested: while isConnecting_ holds, stateDidChange labels
        // the state with this config and not with the server still saved in the profile.
        isConnecting_ = true;
        currentConfig_ = config;
    }
    // Captured by the scheduled actions below, so a connect that waits for the old tunnel goes to
    // this same profile even if another is installed meanwhile.
    auto profile = manager();
    auto handler = stateHandler();
    const auto onStartFailure = [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) {
            self->logError("Did fail to start connection with error: " + errorText(error));
            if (auto h = self->stateHandler()) h->handleError(error);
        }
    };
    if (*current == VPNState::connected || *current == VPNState::connecting) {
        log("VPN is currently connected. Will try to reconnect");
        // The reconnect has to be prepared before the disconnect is requested, since the statuses
        // that follow are fed to the current flow.
        if (handler) handler->prepareForReconnect();
        log("Will disconnect from current server");
        // On-demand is turned off so that the system does not bring the old tunnel back up during
        // the switch; the later connect turns it on again.
        profile->disconnect(
            true,
            [weak] {
                if (auto self = weak.lock()) self->log("Did disconnect from current server");
            },
            [weak](std::exception_ptr error) {
                if (auto self = weak.lock()) {
                    self->logError("Did fail to disconnect with error: " + errorText(error));
                    if (auto h = self->stateHandler()) h->handleError(error);
                }
            });
        log("Will schedule connect to: " + tag + " once VPN disconnects from current server");
        if (handler) {
            // Passes false because prepareForReconnect has already been called, and its flow
            // stands for the connect that follows too.
            handler->setOnDisconnected([weak, profile, config, rules] {
                if (auto self = weak.lock()) self->scheduledConnect(false, profile, config, rules);
            });
            // The tunnel may have gone down before the action was stored, with no further status
            // to set it off; this call is for that case.
            handler->runPendingDisconnectAction();
        }
    } else if (*current == VPNState::disconnecting) {
        log("VPN is currently disconnecting");
        log("Will schedule connect to: " + tag + " once VPN disconnects from current server");
        log("Setting state to `connecting` so that UI could display it instantly");
        // Published directly and not through the handler. isConnecting_ is set by now, so the
        // record carries the new server and tag.
        stateDidChange(VPNState::connecting, std::nullopt);
        if (handler) {
            // Passes true: no flow was prepared in this branch, so the connect flow is installed
            // when the old tunnel is down.
            handler->setOnDisconnected([weak, profile, config, rules] {
                if (auto self = weak.lock()) self->scheduledConnect(true, profile, config, rules);
            });
            handler->runPendingDisconnectAction();
        }
    } else {
        log("VPN is currently diconnected. Will try to connect to: " + tag);
        if (handler) handler->prepareForConnect();
        profile->connect(
            providerBundleIdentifier(), config, rules,
            [weak] {
                if (auto self = weak.lock()) self->log("Did start connection");
            },
            onStartFailure);
    }
}

// Second half of a connect that had to wait. The config and rules are those captured at the time
// of the call, while the provider identifier is read now.
void VPNManager::scheduledConnect(bool installConnectFlow, std::shared_ptr<NEVPNManagerProtocol> profile,
                                  VPNConfig config, OnDemandRules rules) {
    log("Did disconnect from the last server. Starting scheduled connect to: " + config.tag.value_or("<nil>"));
    if (installConnectFlow) {
        if (auto handler = stateHandler()) handler->prepareForConnect();
    }
    std::weak_ptr<VPNManager> weak = weak_from_this();
    profile->connect(
        providerBundleIdentifier(), config, rules,
        [weak] {
            if (auto self = weak.lock()) self->log("Did start connection");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Did fail to start connection with error: " + errorText(error));
                if (auto h = self->stateHandler()) h->handleError(error);
            }
        });
}

void VPNManager::disconnect(bool disableOnDemand) {
    if (park([=](VPNManager& self) { self.disconnect(disableOnDemand); })) return;
    {
        std::lock_guard lock(mutex_);
        // Decided by the last stored state, not by asking the connection. Before the first report
        // there is no state, and the disconnect goes ahead.
        if (state_ && state_->vpnState == VPNState::disconnected) {
            context_->info(context_->prefix() + " Is disconnected already");
            return;
        }
    }
    log("Will disconnect");
    if (auto handler = stateHandler()) handler->prepareForDisconnect();
    std::weak_ptr<VPNManager> weak = weak_from_this();
    manager()->disconnect(
        disableOnDemand,
        [weak] {
            if (auto self = weak.lock()) self->log("Did disconnect");
        },
        [weak](std::exception_ptr error) {
            if (auto self = weak.lock()) {
                self->logError("Did fail to disconnect with " + errorText(error));
                if (auto h = self->stateHandler()) h->handleError(error);
            }
        });
}

// Ends the connecting phase before the delegate is told, and calls it without the mutex, so a
// delegate may ask isConnecting or state and get the new value.
void VPNManager::didFailToConnect(bool tunnelServiceUnreachable) {
    logError("VPN did fail to connect");
    std::shared_ptr<VPNManagerDelegate> delegate;
    {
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
    std::shared_ptr<NEVPNManagerProtocol> profile;
    {
        std::lock_guard lock(mutex_);
        if (state_) {
            error = state_->error;
            ended = state_->vpnState == VPNState::disconnected || state_->vpnState == VPNState::invalid;
        }
        profile = manager_;
    }
    // The connection's last reason counts only once the tunnel is down or the profile invalid;
    // during connecting it could belong to an earlier attempt. An error stored with the state
    // takes precedence.
    if (!error && ended && profile) error = profile->connection()->lastDisconnectError();
    return platform::isTunnelServiceUnreachable(error);
}

// Reports from the state handler

void VPNManager::stateDidChange(VPNState state, const std::optional<platform::ErrorObject>& error) {
    // May run under the state handler's lock, so nothing here may call the handler; what is needed
    // comes from the profile and this object's own fields. A failed load and a connect during
    // disconnecting call it directly as well.
    VPNManagerState record;
    std::shared_ptr<NEVPNManagerProtocol> profile;
    bool connecting = false;
    std::optional<VPNConfig> config;
    {
        std::lock_guard lock(mutex_);
        profile = manager_;
        connecting = isConnecting_;
        config = currentConfig_;
    }
    // While connecting to server B with A still saved in the profile, the record names B; once the
    // connect flow has ended it follows the saved profile again.
    if (connecting && config) {
        record.serverAddress = config->serverIp;
        record.tag = config->tag;
        if (profile) record.connectedDate = profile->connection()->connectedDate();
    } else if (profile) {
        auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(profile->protocolConfiguration());
        if (protocol) {
            record.serverAddress = protocol->serverAddress;
            record.tag = ProviderConfiguration::tag(*protocol);
        }
        record.connectedDate = profile->connection()->connectedDate();
    }
    record.vpnState = state;
    record.error = error;
    store(record);
}

// The state is stored before the delegate hears of it, so state() already agrees with the report,
// and both happen before delayed connects are released.
void VPNManager::store(std::optional<VPNManagerState> state) {
    std::shared_ptr<VPNManagerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        delegate = delegate_.lock();
    }
    if (!state) {
        log("State did change to: <nil>");
    } else {
        log("State did change to: " + state->description());
        if (delegate) delegate->vpnManagerStateDidChange(*state);
    }
    // An initial state leaves delayed connects queued; the first other state releases them.
    if (!state || state->vpnState != VPNState::initial) {
        onVPNManagerDidInitializeQueue_.runTasks();
    }
}

void VPNManager::flowDidFinish(const std::shared_ptr<VPNStateFlow>& flow) {
    log("Flow: " + (flow ? flow->qualifiedTypeName() : std::string("<nil>")) + " did finish");
    if (isConnectFlow(flow)) {
        std::lock_guard lock(mutex_);
        isConnecting_ = false;
    }
}

void VPNManager::flowDidFail(const std::shared_ptr<VPNStateFlow>& flow) {
    log("Flow: " + (flow ? flow->qualifiedTypeName() : std::string("<nil>")) + " did fail");
    if (!isConnectFlow(flow)) return;
    if (!failedForWantOfTunnelService()) {
        didFailToConnect();
        return;
    }
    didFailToConnect(true);
    // No tunnel is on its way: the state is the connection's own again. Left at the flow's
    // connecting (a failed save keeps it), the next connect would take itself for a
    // reconnect and fail on the statuses of its own tunnel once the service is back.
    std::optional<VPNManagerState> current = state();
    auto profile = manager();
    if (!current || !profile) return;
    // For example, if the stored state is connecting while the connection is disconnected,
    // disconnected is published with the stored error kept. If the two agree, nothing is published
    // again.
    const VPNState live = profile->vpnState();
    if (live != current->vpnState) stateDidChange(live, current->error);
}

void VPNManager::flowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) {
    log("Flow: " + (flow ? flow->qualifiedTypeName() : std::string("<nil>")) + " did time out");
    // A timeout is reported without looking for a tunnel service error, unlike a failed flow.
    if (isConnectFlow(flow)) didFailToConnect();
}

} // namespace tunnelkit
