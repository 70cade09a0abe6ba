#pragma once

#include "TunnelKit/SDKContext.h"
#include "TunnelKit/VPNState.h"
#include "platform/concurrency/DispatchWorkItem.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tunnelkit {

class VPNStateFlow;

class VPNStateFlowDelegate {
public:
    virtual ~VPNStateFlowDelegate() = default;
    virtual void flowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) = 0;
};

// A short script of the states a connect, disconnect or reconnect expects next. It
// consumes the system's states one by one (process) and reports a time-out to its
// delegate. Timers run on the main queue against the shared clock; a running timer keeps
// its flow alive until it fires or is invalidated.
class VPNStateFlow : public std::enable_shared_from_this<VPNStateFlow> {
public:
    // Creates a flow of the class with the time-out; a connect flow starts its timer at once.
    template <typename Flow>
    static std::shared_ptr<Flow> make(SDKContextPtr context, std::optional<double> timeoutInterval) {
        std::shared_ptr<Flow> flow(new Flow(std::move(context), timeoutInterval));
        flow->expectedStates_ = flow->defaultExpectedStates();
        flow->didCreate();
        return flow;
    }

    virtual ~VPNStateFlow();
    VPNStateFlow(const VPNStateFlow&) = delete;
    VPNStateFlow& operator=(const VPNStateFlow&) = delete;

    virtual std::vector<VPNState> defaultExpectedStates() const { return {}; }
    virtual VPNState initialState() const { return VPNState::invalid; }
    virtual const char* className() const { return "VPNStateFlow"; }
    // Module, a dot and the class name: "FerrowaveNetworkSDK.ConnectVPNStateFlow".
    std::string qualifiedTypeName() const;

    // The step check: returns the state to publish or throws VPNStateFlowException.
    VPNState process(VPNState state);
    // The timer's action.
    void handleTimeout();
    // Timer invalidated and cleared, nothing more expected (a flow the handler dropped).
    void retire();

    void setDelegate(std::weak_ptr<VPNStateFlowDelegate> delegate);
    std::optional<double> timeoutInterval() const { return timeoutInterval_; }
    std::vector<VPNState> expectedStates() const;
    bool hasTimer() const;

protected:
    VPNStateFlow(SDKContextPtr context, std::optional<double> timeoutInterval);
    virtual void didCreate() {}
    // Runs with mutex_ held.
    virtual VPNState processLocked(VPNState state);
    VPNState baseProcessLocked(VPNState state);
    void scheduleTimerLocked(double interval);
    void invalidateTimerLocked();

    SDKContextPtr context_;
    mutable std::mutex mutex_;
    std::weak_ptr<VPNStateFlowDelegate> delegate_;
    std::optional<double> timeoutInterval_;
    platform::WorkItemPtr timeoutTimer_;
    std::vector<VPNState> expectedStates_;
};

class ConnectVPNStateFlow final : public VPNStateFlow {
public:
    std::vector<VPNState> defaultExpectedStates() const override { return {VPNState::connecting, VPNState::connected}; }
    VPNState initialState() const override { return VPNState::connecting; }
    const char* className() const override { return "ConnectVPNStateFlow"; }

private:
    friend class VPNStateFlow;
    using VPNStateFlow::VPNStateFlow;
    void didCreate() override;
};

class DisconnectVPNStateFlow final : public VPNStateFlow {
public:
    std::vector<VPNState> defaultExpectedStates() const override {
        return {VPNState::disconnecting, VPNState::disconnected};
    }
    VPNState initialState() const override { return VPNState::disconnecting; }
    const char* className() const override { return "DisconnectVPNStateFlow"; }

private:
    friend class VPNStateFlow;
    using VPNStateFlow::VPNStateFlow;
};

class ReconnectVPNStateFlow final : public VPNStateFlow {
public:
    std::vector<VPNState> defaultExpectedStates() const override {
        return {VPNState::disconnecting, VPNState::disconnected, VPNState::connecting, VPNState::connected};
    }
    VPNState initialState() const override { return VPNState::connecting; }
    const char* className() const override { return "ReconnectVPNStateFlow"; }

private:
    friend class VPNStateFlow;
    using VPNStateFlow::VPNStateFlow;
    VPNState processLocked(VPNState state) override;
};

} // namespace tunnelkit
