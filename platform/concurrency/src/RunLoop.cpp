#include "platform/concurrency/RunLoop.h"

#include "MainQueue.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace platform {

namespace {
std::atomic<bool> stopRequested{false};

size_t drainBlocks() {
    size_t total = 0;
    for (;;) {
        size_t ran = mainQueueImpl().drain();
        if (ran == 0) return total;
        total += ran;
    }
}
} // namespace

void RunLoop::run() {
    stopRequested = false;
    while (!stopRequested.load()) {
        drainBlocks();
        // Sleeps until a block is queued (timers queue theirs when they fall due), a source
        // turns readable (its callback runs in there) or stop() wakes it.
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
        drainBlocks();
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The predicate can only change through a block or a source's callback run here, so
        // only work, a readable source or the deadline wakes us.
        mainQueueImpl().waitForWork(deadline);
        // What a source's callback ended may already satisfy the predicate.
        if (predicate()) return true;
    }
}

void RunLoop::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

size_t RunLoop::drainMainQueue() {
    size_t total = drainBlocks();
    // Callers that spin here instead of sleeping in run() still see sources served; once per
    // call, so a source that stays readable cannot hold the caller here.
    if (mainQueueImpl().hasSources() && mainQueueImpl().serviceReadySources() > 0) total += drainBlocks();
    return total;
}

void RunLoop::setWakeHandler(std::function<void()> handler) { mainQueueImpl().setWakeHandler(std::move(handler)); }

RunLoop::SourceId RunLoop::addSource(int fd, std::function<void()> callback) {
    auto id = mainQueueImpl().addSource(fd, EPOLLIN, [callback = std::move(callback)](std::uint32_t) { callback(); });
    if (id == 0) throw std::system_error(errno, std::generic_category(), "run loop source");
    return id;
}

void RunLoop::removeSource(SourceId id) { mainQueueImpl().removeSource(id); }

size_t RunLoop::sourceCount() { return mainQueueImpl().sourceCount(); }

int RunLoop::sourcesFd() { return mainQueueImpl().pollFd(); }

size_t RunLoop::runReadySources() { return mainQueueImpl().serviceReadySources(); }

} // namespace platform
