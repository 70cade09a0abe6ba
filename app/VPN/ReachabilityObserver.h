#pragma once

#include "VPN/ReachabilityObserverProtocol.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/concurrency/NotificationCenter.h"

#include <memory>

namespace velmora {

// The one-shot waiter for the network: once registered, the first
// "networkStatusDidChangeNotificationKey" that carries a reachable status (with or without
// a Wi-Fi name) unregisters it and runs the completion, which stays set for the next use.
class ReachabilityObserver final : public ReachabilityObserverProtocol,
                                   public std::enable_shared_from_this<ReachabilityObserver> {
public:
    // logger: the application's logger; the shared one when null.
    explicit ReachabilityObserver(std::shared_ptr<VPNWrapperLogger> logger = nullptr);

    std::function<void()> completion() const override { return completion_; }
    void setCompletion(std::function<void()> completion) override { completion_ = std::move(completion); }

    void startObserving() override;
    void stopObserving() override { token_.remove(); }
    bool isObserving() const override { return static_cast<bool>(token_); }

    void networkStatusDidChange(const platform::Notification& notification);

private:
    std::shared_ptr<VPNWrapperLogger> logger_;
    std::function<void()> completion_;
    platform::ObserverToken token_;
};

} // namespace velmora
