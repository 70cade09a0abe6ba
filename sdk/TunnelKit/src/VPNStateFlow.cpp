/*
 * Checks reported VPN states against a script of expected ones and throws when a report does not
 * fit. process() takes the mutex and hands over to processLocked, where the reconnect flow adds
 * its own rules before and after the shared base step. An empty script means the flow is over, and
 * a further report throws flowIsInvalid. The connect flow starts its timer in didCreate, the
 * reconnect flow only once connecting is reported; on expiry the delegate is told and the script
 * is emptied.
 */
#include "TunnelKit/VPNStateFlow.h"

#include "TunnelKit/VPNStateFlowError.h"
#include "platform/concurrency/DispatchQueue.h"

#include <algorithm>
#include <chrono>

namespace tunnelkit {

VPNStateFlowException::VPNStateFlowException(VPNStateFlowError error)
    : platform::CodedError("VPNStateFlowError", static_cast<long>(error),
                           error == VPNStateFlowError::unexpectedState ? "unexpectedState" : "flowIsInvalid"),
      error_(error) {}

VPNStateFlow::VPNStateFlow(SDKContextPtr context, std::optional<double> timeoutInterval)
    : context_(std::move(context)), timeoutInterval_(timeoutInterval) {}

VPNStateFlow::~VPNStateFlow() {
    if (timeoutTimer_) timeoutTimer_->cancel();
}

std::string VPNStateFlow::qualifiedTypeName() const { return context_->moduleName + "." + className(); }

void VPNStateFlow::setDelegate(std::weak_ptr<VPNStateFlowDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::vector<VPNState> VPNStateFlow::expectedStates() const {
    std::lock_guard lock(mutex_);
    return expectedStates_;
}

bool VPNStateFlow::hasTimer() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(timeoutTimer_);
}

VPNState VPNStateFlow::process(VPNState state) {
    std::lock_guard lock(mutex_);
    return processLocked(state);
}

VPNState VPNStateFlow::processLocked(VPNState state) { return baseProcessLocked(state); }

// The caller holds mutex_. Take a script of connecting, connected and a report of connected: the
// core flavour throws and leaves connected in the script, while the other flavour matches the last
// entry and finishes the flow.
VPNState VPNStateFlow::baseProcessLocked(VPNState state) {
    if (expectedStates_.empty()) {
        throw VPNStateFlowException(VPNStateFlowError::flowIsInvalid);
    }
    if (context_->flavour == SDKContext::Flavour::core) {
        // The next state exactly; a mismatch consumes the expected state too.
        const VPNState expected = expectedStates_.front();
        expectedStates_.erase(expectedStates_.begin());
        // This throw skips the timer cleanup below; the handler cancels the timer when it retires
        // the failed flow.
        if (expected != state) {
            throw VPNStateFlowException(VPNStateFlowError::unexpectedState);
        }
    } else {
        // A later state of the script is accepted; the skipped ones go.
        if (expectedStates_.front() == state) {
            expectedStates_.erase(expectedStates_.begin());
        } else if (expectedStates_.back() == state) {
            expectedStates_.clear();
        } else {
            // The front has already been compared, so the search starts at the second entry; the
            // script is not empty here, which keeps begin() + 1 valid.
            auto found = std::find(expectedStates_.begin() + 1, expectedStates_.end(), state);
            if (found == expectedStates_.end()) {
                expectedStates_.clear();
                invalidateTimerLocked();
                throw VPNStateFlowException(VPNStateFlowError::unexpectedState);
            }
            expectedStates_.erase(expectedStates_.begin(), found);
        }
    }
    if (expectedStates_.empty()) {
        invalidateTimerLocked();
    }
    return state;
}

// The caller holds mutex_, and a shared_ptr must already own the flow or shared_from_this()
// throws, so a constructor can't call this. The interval is in seconds and may be fractional, such
// as 2.5.
void VPNStateFlow::scheduleTimerLocked(double interval) {
    auto self = shared_from_this();
    // The block holds the flow: a running timer keeps its flow alive.
    timeoutTimer_ = platform::DispatchQueue::main()->asyncAfter(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(interval)),
        [self] { self->handleTimeout(); });
}

// Resetting the pointer matters as much as cancelling: hasTimer() and the reconnect flow read a
// non-null pointer as a running timer.
void VPNStateFlow::invalidateTimerLocked() {
    if (timeoutTimer_) {
        timeoutTimer_->cancel();
        timeoutTimer_.reset();
    }
}

void VPNStateFlow::handleTimeout() {
    std::shared_ptr<VPNStateFlowDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // If the last expected state arrived just before this lock was taken, the script is empty
        // and no timeout is reported.
        if (!expectedStates_.empty()) delegate = delegate_.lock();
    }
    // Outside the flow's lock: the delegate retires this flow.
    if (delegate) delegate->flowDidTimeout(shared_from_this());
    // Cleans up when there was no delegate or it ignored the call; after retire() this changes
    // nothing.
    std::lock_guard lock(mutex_);
    invalidateTimerLocked();
    expectedStates_.clear();
}

// Emptying the script also silences a timer block that has already started: handleTimeout then
// finds nothing expected and skips the delegate.
void VPNStateFlow::retire() {
    std::lock_guard lock(mutex_);
    invalidateTimerLocked();
    expectedStates_.clear();
}

void ConnectVPNStateFlow::didCreate() {
    std::lock_guard lock(mutex_);
    if (timeoutInterval_) scheduleTimerLocked(*timeoutInterval_);
}

// Hides the teardown half of a reconnect: accepted disconnecting and disconnected reports come
// back as connecting. If disconnected arrives while disconnecting is still at the front, that
// entry is dropped first, so the exact match of the core flavour does not fail on the skipped
// step.
VPNState ReconnectVPNStateFlow::processLocked(VPNState state) {
    if (state == VPNState::disconnected && !expectedStates_.empty() && expectedStates_.front() == VPNState::disconnecting) {
        expectedStates_.erase(expectedStates_.begin());
    }
    const VPNState result = baseProcessLocked(state);
    if (result == VPNState::disconnected || result == VPNState::disconnecting) {
        return VPNState::connecting;
    }
    if (result == VPNState::connecting) {
        // Only a real connecting report gets here, so the time limit does not cover the teardown.
        // A repeated one leaves the running timer alone instead of extending it.
        if (!timeoutTimer_) {
            context_->info(context_->prefix() +
                           "[VPNStateHandler][ReconnectVPNFlow] Did start connecting. Starting timeout timer.");
            if (timeoutInterval_) scheduleTimerLocked(*timeoutInterval_);
        }
        return VPNState::connecting;
    }
    return result;
}

} // namespace tunnelkit
