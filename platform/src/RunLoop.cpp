#include "platform/RunLoop.h"

#include "MainQueue.h"

#include <atomic>
#include <thread>

namespace platform {

namespace {
std::atomic<bool> stopRequested{false};
} // namespace

void RunLoop::run() {
    stopRequested = false;
    while (!stopRequested.load()) {
        drainMainQueue();
        if (!stopRequested.load()) {
            mainQueueImpl().waitForWork(std::chrono::milliseconds(100));
        }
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
        if (predicate()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        mainQueueImpl().waitForWork(std::min(wait, std::chrono::milliseconds(5)));
    }
}

void RunLoop::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

size_t RunLoop::drainMainQueue() {
    size_t total = 0;
    for (;;) {
        size_t ran = mainQueueImpl().drain();
        if (ran == 0) {
            return total;
        }
        total += ran;
    }
}

void RunLoop::setWakeHandler(std::function<void()> handler) { mainQueueImpl().setWakeHandler(std::move(handler)); }

} // namespace platform
