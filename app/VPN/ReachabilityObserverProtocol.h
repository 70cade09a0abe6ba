#pragma once

#include <functional>

namespace velmora {

// A one-shot waiter for the network: its completion runs once the network-status
// notification it has registered for says reachable.
class ReachabilityObserverProtocol {
public:
    virtual ~ReachabilityObserverProtocol() = default;
    virtual std::function<void()> completion() const = 0;
    virtual void setCompletion(std::function<void()> completion) = 0;
};

} // namespace velmora
