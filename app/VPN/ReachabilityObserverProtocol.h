#pragma once

#include <functional>

namespace velmora {

// A one-shot waiter for the network: once registered, it observes
// "networkStatusDidChangeNotificationKey", runs its completion once at the first change to
// a reachable status, and unregisters itself.
class ReachabilityObserverProtocol {
public:
    virtual ~ReachabilityObserverProtocol() = default;
    virtual std::function<void()> completion() const = 0;
    virtual void setCompletion(std::function<void()> completion) = 0;

    virtual void startObserving() = 0;
    virtual void stopObserving() = 0;
    virtual bool isObserving() const = 0;
};

} // namespace velmora
