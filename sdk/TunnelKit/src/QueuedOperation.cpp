#include "TunnelKit/QueuedOperation.h"

#include <atomic>
#include <memory>

namespace tunnelkit {

void QueuedOperation::submit(const SDKContextPtr& context, std::function<void(Leave leave)> body) {
    auto queue = context->operationQueue();  // read when the job is submitted
    queue->async([context, body = std::move(body)] {
        // The group is taken once for the whole job: the SDK's group may be replaced while
        // a step is out, and leaving or waiting on the new one would leave a group this job
        // never entered.
        auto group = context->operationGroup();
        group.enter();
        auto left = std::make_shared<std::atomic<bool>>(false);
        Leave leave = [group, left]() mutable {
            if (!left->exchange(true)) group.leave();
        };
        body(leave);
        group.wait();
    });
}

} // namespace tunnelkit
