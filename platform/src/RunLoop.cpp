#include "platform/RunLoop.h"

#include "MainQueue.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> stopRequested{false};
} // namespace

void RunLoop::run() {
    stopRequested = false;
    while (!stopRequested.load()) {
        drainMainQueue();
        // Sleeps until a block is queued (timers queue theirs when they fall due) or stop() wakes it.
        if (!stopRequested.load()) mainQueueImpl().waitForWork();
    }
}

void RunLoop::stop() {
    stopRequested = true;
    mainQueueImpl().wakeUp();
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drainMainQueue();
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The predicate can only change through a block run here, so only work or the deadline wakes us.
        mainQueueImpl().waitForWork(deadline);
    }
}

void RunLoop::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

size_t RunLoop::drainMainQueue() {
    size_t total = 0;
    for (;;) {
        size_t ran = mainQueueImpl().drain();
        if (ran == 0) return total;
        total += ran;
    }
}

void RunLoop::setWakeHandler(std::function<void()> handler) { mainQueueImpl().setWakeHandler(std::move(handler)); }

} // namespace platform
