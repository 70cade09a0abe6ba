#pragma once

#include "VPN/ReachabilityStatus.h"

#include <functional>

namespace velmora {

// The reachability monitor as its user sees it: start it, and hear every status through the
// listener on the main queue.
class Reachability {
public:
    using Listener = std::function<void(const ReachabilityStatus&)>;

    virtual ~Reachability() = default;
    // False when observation could not start.
    virtual bool startListening() = 0;
    virtual void setListener(Listener listener) = 0;
    virtual ReachabilityStatus status() const = 0;
};

} // namespace velmora
