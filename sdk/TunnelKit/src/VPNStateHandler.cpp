/*
 * Turns system VPN status notifications into states for a delegate, passing them through the
 * current flow if there is one. statusDidChange maps the status and calls handleState, which
 * publishes either the raw state or the flow's result, and drops the flow once it fails or
 * finishes. The prepare methods install a flow, and a one-shot disconnect action waits beside it
 * until the connection is down. The handler's lock guards this shared state; methods ending in
 * Locked expect it to be held. Delegate calls are made under that lock, so a delegate must defer
 * any call back into the handler.
 */
#include "TunnelKit/VPNStateHandler.h"

#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNStatus.h"

#include <cassert>

namespace tunnelkit {

// Takes the handler's lock and notes which thread holds it, so that a synchronous
// call back into the handler from a delegate shows up as an assertion, not a deadlock.
class VPNStateHandler::Guard {
public:
    explicit Guard(const VPNStateHandler& handler) : handler_(handler) {
        // Reading the owner before locking is enough: only this thread ever stores its own id, so
        // a match can't come from another thread's concurrent write.
        assert(handler_.lockOwner_.load() != std::this_thread::get_id() &&
               "re-entry into VPNStateHandler: a delegate must not call back synchronously");
        handler_.lock_.lock();
        const_cast<VPNStateHandler&>(handler_).lockOwner_ = std::this_thread::get_id();
    }
    ~Guard() {
        // The owner is cleared before unlocking; done afterwards, it could wipe the id just stored
        // by the next holder.
        const_cast<VPNStateHandler&>(handler_).lockOwner_ = std::thread::id{};
        handler_.lock_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    const VPNStateHandler& handler_;
};

std::shared_ptr<VPNStateHandler> VPNStateHandler::make(std::shared_ptr<platform::NEVPNManager> manager,
                                                       SDKContextPtr context) {
    std::shared_ptr<VPNStateHandler> handler(new VPNStateHandler(manager, std::move(context)));
    auto connection = manager->connection();
    handler->connection_ = connection;
    // The observer holds the handler weakly, so registration does not keep it alive. This needs an
    // owning shared_ptr, which is why the setup is here and not in the constructor.
    std::weak_ptr<VPNStateHandler> weak = handler;
    handler->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::NEVPNStatusDidChangeNotification, [weak](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->statusDidChange(notification);
        });
    // Read after the observer is registered, so a change between the two steps still arrives as a
    // notification.
    const VPNState state = vpnStateFromStatus(connection->status());
    if (handler->context_->flavour == SDKContext::Flavour::ikev2) {
        handler->handleState(state);  // handled like a reported status; no delegate yet
    } else {
        Guard guard(*handler);
        handler->currentState_ = state;
    }
    return handler;
}

VPNStateHandler::VPNStateHandler(std::weak_ptr<platform::NEVPNManager> manager, SDKContextPtr context)
    : context_(std::move(context)), manager_(std::move(manager)) {}

VPNStateHandler::~VPNStateHandler() {
    // Notifications stop first, then the flow is retired; a timer left running would hold the flow
    // until it fired.
    observer_.remove();
    if (currentFlow_) currentFlow_->retire();
}

void VPNStateHandler::setDelegate(std::weak_ptr<VPNStateHandlerDelegate> delegate) {
    Guard guard(*this);
    delegate_ = std::move(delegate);
    // A new delegate is told the current state at once and need not wait for the next change.
    if (auto current = delegate_.lock()) {
        current->stateDidChange(currentState_, std::nullopt);
    }
}

std::shared_ptr<VPNStateFlow> VPNStateHandler::currentFlow() const {
    Guard guard(*this);
    return currentFlow_;
}

VPNState VPNStateHandler::currentState() const {
    Guard guard(*this);
    return currentState_;
}

void VPNStateHandler::setCurrentFlow(std::shared_ptr<VPNStateFlow> flow) {
    Guard guard(*this);
    setCurrentFlowLocked(std::move(flow));
}

// The caller holds the lock. The old flow is retired before the new one's initial state is
// published, so its timer can't report against the new flow. A null flow only clears the slot and
// leaves currentState_ as it was.
void VPNStateHandler::setCurrentFlowLocked(std::shared_ptr<VPNStateFlow> flow) {
    if (currentFlow_) currentFlow_->retire();
    if (flow) {
        flow->setDelegate(std::static_pointer_cast<VPNStateFlowDelegate>(shared_from_this()));
        currentState_ = flow->initialState();
        if (auto delegate = delegate_.lock()) delegate->stateDidChange(currentState_, std::nullopt);
    }
    currentFlow_ = std::move(flow);
}

void VPNStateHandler::install(std::shared_ptr<VPNStateFlow> flow, const char* line) {
    context_->info(tag() + line);
    setCurrentFlow(std::move(flow));
}

void VPNStateHandler::prepareForConnect() {
    install(VPNStateFlow::make<ConnectVPNStateFlow>(context_, context_->timeout()), "Preparing for connect");
}

void VPNStateHandler::prepareForDisconnect() {
    // With nullopt a disconnect gets no time limit, unlike connect and reconnect.
    install(VPNStateFlow::make<DisconnectVPNStateFlow>(context_, std::nullopt), "Preparing for disconnect");
}

void VPNStateHandler::prepareForReconnect() {
    install(VPNStateFlow::make<ReconnectVPNStateFlow>(context_, context_->timeout()), "Preparing for reconnect");
}

// Publishes disconnected whatever the system reports, and drops the pending disconnect action
// without running it.
void VPNStateHandler::cancelCurrentFlow() {
    context_->info(tag() + "Canceling current flow");
    Guard guard(*this);
    setCurrentFlowLocked(nullptr);
    onDisconnected_ = nullptr;
    currentState_ = VPNState::disconnected;
    if (auto delegate = delegate_.lock()) delegate->stateDidChange(VPNState::disconnected, std::nullopt);
}

void VPNStateHandler::handleState(VPNState state) {
    Guard guard(*this);
    handleStateLocked(state);
}

void VPNStateHandler::handleStateLocked(VPNState state) {
    const bool ikev2 = context_->flavour == SDKContext::Flavour::ikev2;
    context_->info(tag() + "Will handle new state " + (ikev2 ? describe(state) : "`" + describe(state) + "`"));
    auto delegate = delegate_.lock();
    // Without an active flow, repeated states are swallowed. With one, each accepted report is
    // published, even if the result is unchanged: a reconnect that sees disconnecting and then
    // disconnected sends connecting twice.
    if (!currentFlow_ || currentFlow_->expectedStates().empty()) {
        context_->info(tag() + "There is no current flow. Retransmitting raw state value.");
        if (state != currentState_) {
            currentState_ = state;
            if (delegate) delegate->stateDidChange(state, std::nullopt);
        }
        return;
    }
    // This copy keeps the flow alive for the delegate calls made after the slot has been cleared.
    auto flow = currentFlow_;
    VPNState result;
    try {
        result = flow->process(state);
    } catch (const std::exception& error) {
        const std::string line = tag() + "Current flow did fail with error: " + error.what();
        ikev2 ? context_->info(line) : context_->error(line);
        // On failure the raw state wins over the script: if a flow rejects invalid, the delegate
        // gets invalid first and flowDidFail second, when currentFlow_ is already empty.
        currentState_ = state;
        if (delegate) delegate->stateDidChange(state, std::nullopt);
        setCurrentFlowLocked(nullptr);
        if (delegate) delegate->flowDidFail(flow);
        return;
    }
    context_->info(tag() + "Current flow handled `" + describe(state) + "` with result: `" + describe(result) + "`");
    currentState_ = result;
    if (delegate) delegate->stateDidChange(result, std::nullopt);
    // The script is used up, so the last state is published before the flow is reported as
    // finished.
    if (flow->expectedStates().empty()) {
        context_->info(tag() + "Current flow has finished");
        setCurrentFlowLocked(nullptr);
        if (delegate) delegate->flowDidFinish(flow);
    }
}

void VPNStateHandler::handleError(std::exception_ptr error) {
    const auto object = platform::ErrorObject::from(error);
    const bool ikev2 = context_->flavour == SDKContext::Flavour::ikev2;
    const std::string line = tag() + "Did receive error: " + object.localizedDescription;
    ikev2 ? context_->info(line) : context_->error(line);
    Guard guard(*this);
    // The pending action is discarded, so a later disconnected report won't trigger it.
    onDisconnected_ = nullptr;
    auto delegate = delegate_.lock();
    // The IKEv2 copy publishes the error state; the core keeps the current state.
    if (delegate) delegate->stateDidChange(ikev2 ? VPNState::error : currentState_, object);
    if (currentFlow_) {
        auto flow = currentFlow_;
        setCurrentFlowLocked(nullptr);
        if (delegate) delegate->flowDidFail(flow);
    }
}

void VPNStateHandler::statusDidChange(const platform::Notification& notification) {
    auto connection = notification.objectAs<std::shared_ptr<platform::NEVPNConnection>>();
    // Ignores notifications without a connection object and those about a connection other than
    // the one stored in make(). If the stored one has expired, lock() gives null, which never
    // equals the non-null object.
    if (!connection || !*connection || *connection != connection_.lock()) {
        return;
    }
    const VPNState state = vpnStateFromStatus((*connection)->status());
    handleState(state);
    // Tests the raw state, not the flow's result, so the action also runs when a reconnect flow
    // presents disconnected as connecting. It comes after handleState so that the flow has seen
    // the report before the action may install another one.
    if (state == VPNState::disconnected) {
        std::function<void()> action;
        {
            Guard guard(*this);
            // Taking the action under the lock lets only one of this method and
            // runPendingDisconnectAction run it. A moved-from std::function has an unspecified
            // value, hence the explicit null.
            action = std::move(onDisconnected_);
            onDisconnected_ = nullptr;
        }
        if (action) action();
    }
}

void VPNStateHandler::setOnDisconnected(std::function<void()> action) {
    Guard guard(*this);
    onDisconnected_ = std::move(action);
}

bool VPNStateHandler::hasPendingDisconnectAction() const {
    Guard guard(*this);
    return static_cast<bool>(onDisconnected_);
}

// Runs the waiting action without a notification if the connection is already down, judged by the
// live status or the recorded state; either is enough. If neither says disconnected, the action
// stays parked.
void VPNStateHandler::runPendingDisconnectAction() {
    std::function<void()> action;
    VPNState live = VPNState::initial;
    {
        Guard guard(*this);
        if (!onDisconnected_) return;
        if (auto manager = manager_.lock()) {
            live = vpnStateFromStatus(manager->connection()->status());
            // With the manager gone, only the recorded state counts, and live stays initial, which
            // rules out the extra report below.
            if (live != VPNState::disconnected && currentState_ != VPNState::disconnected) return;
        } else if (currentState_ != VPNState::disconnected) {
            return;
        }
        action = std::move(onDisconnected_);
        onDisconnected_ = nullptr;
    }
    action();  // outside the lock: it may install a flow
    bool feedDisconnected = false;
    {
        // The state is read again because the action may have changed it. Say live is disconnected
        // and currentState_ is disconnecting under a disconnect flow: the report is fed and can
        // complete that flow. If the action called prepareForConnect, the cast gives null and
        // nothing is fed.
        Guard guard(*this);
        // The system's disconnected report was missed; a connect or reconnect flow is not fed.
        feedDisconnected = live == VPNState::disconnected && currentState_ != VPNState::disconnected &&
                           (!currentFlow_ || dynamic_cast<DisconnectVPNStateFlow*>(currentFlow_.get()) != nullptr);
    }
    // handleState takes the lock itself, so the guarded block has to be closed first.
    if (feedDisconnected) handleState(VPNState::disconnected);
}

// Called by the flow without its mutex, since retiring the flow takes that mutex. No state is
// published here: currentState_ keeps its last value and the delegate learns only of the timeout.
void VPNStateHandler::flowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) {
    const bool ikev2 = context_->flavour == SDKContext::Flavour::ikev2;
    context_->info(tag() + (ikev2 ? "Current flow (" + flow->qualifiedTypeName() + ") has timed out"
                                  : "Current flow `(" + flow->qualifiedTypeName() + ")` has timed out"));
    Guard guard(*this);
    // Compares identity, so a timer that fired just as its flow was replaced can't remove the new
    // flow.
    if (currentFlow_ != flow) return;  // retired meanwhile
    setCurrentFlowLocked(nullptr);
    onDisconnected_ = nullptr;
    if (auto delegate = delegate_.lock()) delegate->flowDidTimeout(flow);
}

} // namespace tunnelkit
