#include "platform/concurrency/DispatchSemaphore.h"

namespace platform {

void DispatchSemaphore::signal() {
    // Notified under the lock: a waiter that sees the value may return and drop the
    // semaphore (one on its stack) at once, which it cannot before this lets go.
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

bool DispatchSemaphore::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return value_ > 0; })) {
        return false;
    }
    --value_;
    return true;
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

} // namespace platform
