#pragma once

#include "TunnelKit/SDKContext.h"
#include "TunnelKit/VPNState.h"
#include "TunnelKit/VPNStateFlow.h"
#include "platform/base/ErrorObject.h"
#include "platform/tunnels/NEVPNManager.h"
#include "platform/concurrency/NotificationCenter.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tunnelkit {

class VPNStateHandlerDelegate {
public:
    virtual ~VPNStateHandlerDelegate() = default;
    virtual void stateDidChange(VPNState state, const std::optional<platform::ErrorObject>& error) = 0;
    virtual void flowDidFinish(const std::shared_ptr<VPNStateFlow>& flow) = 0;
    virtual void flowDidFail(const std::shared_ptr<VPNStateFlow>& flow) = 0;
    virtual void flowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) = 0;
};

// Sits between one profile's status notifications and its tunnel manager: maps each
// status to a VPNState, feeds the current flow and tells the delegate what to publish and
// how the flow ended. Keeps the one action that must run once the tunnel is down.
//
// Every operation takes the handler's lock, and the delegate is called under it; the lock
// is not recursive, so nothing the delegate does synchronously may call back into the
// handler (a debug build asserts this). Pending actions run outside the lock.
class VPNStateHandler : public VPNStateFlowDelegate, public std::enable_shared_from_this<VPNStateHandler> {
public:
    static std::shared_ptr<VPNStateHandler> make(std::shared_ptr<platform::NEVPNManager> manager, SDKContextPtr context);
    ~VPNStateHandler() override;

    // The new delegate at once gets the current state.
    void setDelegate(std::weak_ptr<VPNStateHandlerDelegate> delegate);
    // Retires the old flow; a new flow announces its initial state.
    void setCurrentFlow(std::shared_ptr<VPNStateFlow> flow);
    std::shared_ptr<VPNStateFlow> currentFlow() const;
    VPNState currentState() const;

    void prepareForConnect();
    void prepareForDisconnect();
    void prepareForReconnect();
    void cancelCurrentFlow();
    void handleState(VPNState state);
    void handleError(std::exception_ptr error);
    void statusDidChange(const platform::Notification& notification);

    void setOnDisconnected(std::function<void()> action);
    bool hasPendingDisconnectAction() const;
    void runPendingDisconnectAction();

    void flowDidTimeout(const std::shared_ptr<VPNStateFlow>& flow) override;

private:
    VPNStateHandler(std::weak_ptr<platform::NEVPNManager> manager, SDKContextPtr context);
    class Guard;
    void setCurrentFlowLocked(std::shared_ptr<VPNStateFlow> flow);
    void handleStateLocked(VPNState state);
    void install(std::shared_ptr<VPNStateFlow> flow, const char* line);
    std::string tag() const { return context_->prefix() + "[VPNStateHandler] "; }

    SDKContextPtr context_;
    mutable std::mutex lock_;
    std::atomic<std::thread::id> lockOwner_{};
    std::weak_ptr<VPNStateHandlerDelegate> delegate_;
    std::weak_ptr<platform::NEVPNManager> manager_;
    std::weak_ptr<platform::NEVPNConnection> connection_;
    VPNState currentState_ = VPNState::initial;
    std::shared_ptr<VPNStateFlow> currentFlow_;
    std::function<void()> onDisconnected_;
    platform::ObserverToken observer_;
};

} // namespace tunnelkit
