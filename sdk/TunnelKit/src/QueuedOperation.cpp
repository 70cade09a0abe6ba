#include "TunnelKit/QueuedOperation.h"

#include <atomic>
#include <memory>

namespace tunnelkit {

void QueuedOperation::submit(const SDKContextPtr& context, std::function<void(Leave leave)> body) {
    auto queue = context->operationQueue();  // read when the job is submitted
    queue->async([context, body = std::move(body)] {
        context->operationGroup().enter();
        auto left = std::make_shared<std::atomic<bool>>(false);
        Leave leave = [context, left] {
            if (!left->exchange(true)) context->operationGroup().leave();
        };
        body(leave);
        context->operationGroup().wait();
    });
}

} // namespace tunnelkit
