#pragma once

#include "TunnelKit/SDKContext.h"

#include <functional>

namespace tunnelkit {

// The frame of every change to the system VPN configuration: one job on the SDK's serial
// operation queue that enters the SDK's group, starts the operation and then waits on the
// group, so the queue stays blocked until the operation's last step has left it. The
// body gets a `leave` action; calling it more than once leaves only once.
class QueuedOperation {
public:
    using Leave = std::function<void()>;
    static void submit(const SDKContextPtr& context, std::function<void(Leave leave)> body);
};

} // namespace tunnelkit
