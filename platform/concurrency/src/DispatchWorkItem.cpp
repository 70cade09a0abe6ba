/*
 * Wraps a block that can be cancelled before it starts, and lets other threads wait until it has
 * finished or been cancelled.
 */
#include "platform/concurrency/DispatchWorkItem.h"

namespace platform {

DispatchWorkItem::DispatchWorkItem(std::function<void()> block) : block_(std::move(block)) {}

void DispatchWorkItem::perform() {
    // Cancelling does not interrupt a block already started; a skipped block still sets finished_.
    if (!cancelled_.load() && block_) {
        block_();
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
}

void DispatchWorkItem::cancel() {
    cancelled_.store(true);
    done_.notify_all();
}

bool DispatchWorkItem::hasRun() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool DispatchWorkItem::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, timeout, [this] { return finished_ || cancelled_.load(); });
}

} // namespace platform
