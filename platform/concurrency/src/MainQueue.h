#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

struct timespec;

namespace platform {

// The main queue holds blocks until the main thread drains it (RunLoop). Besides blocks,
// the main thread's wait covers file descriptors registered as sources: when one is ready,
// its callback runs on the main thread.
//
// The main thread sleeps in one epoll_wait on a set of the queue's own: an eventfd and the
// sources, each keyed by its id (a source removed while its readiness is on the way is
// never confused with a later one on the same fd number). Queuing a block writes the
// eventfd only when the main thread sleeps there (or is about to), so a block queued while
// the main thread is busy costs no system call. The set is itself a file descriptor that is
// readable while a source is ready: a UI toolkit watches that one fd instead of the sources.
class MainQueue final : public DispatchQueue {
public:
    using SourceId = std::uint64_t;
    // Receives what was found ready: EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP.
    using SourceCallback = std::function<void(std::uint32_t ready)>;

    MainQueue();
    ~MainQueue() override;

    // Runs the blocks queued so far (not those they queue); returns how many ran.
    size_t drain();
    // Sleeps until a block is queued, wakeUp() is called, a source turns ready or the
    // deadline (if any) passes; then runs the callbacks of the sources found ready.
    void waitForWork(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // Runs the callbacks of the sources ready now, without waiting; returns how many ran.
    size_t serviceReadySources();
    void setWakeHandler(std::function<void()> handler);
    void wakeUp();
    // Readable while a source is ready (or a sleeper's wake-up is pending).
    int pollFd() const { return epollFd_; }

    // Any thread. The callback runs on the main thread while the fd is ready for what
    // `events` asks (EPOLLIN, EPOLLOUT or both; errors and hang-ups always count), and may run
    // when it is not: it must not block. One source per fd; the fd stays the caller's, who
    // removes the source before closing it. 0 (errno set) when the fd cannot be watched.
    SourceId addSource(int fd, std::uint32_t events, SourceCallback callback);
    // Any thread: what the source waits for from now on; false when it is not registered.
    bool modifySource(SourceId id, std::uint32_t events);
    // Any thread. The fd leaves the set at once; a callback the main thread took up just
    // before may still start, so a callback holds what it uses itself (a weak reference)
    // rather than rely on its owner being alive.
    void removeSource(SourceId id);
    size_t sourceCount();
    bool hasSources() const { return hasSources_.load(); }

protected:
    void enqueue(std::function<void()> task) override;

private:
    struct Source {
        // -1 once the number is known to name another file (see addSource).
        int fd;
        std::shared_ptr<SourceCallback> callback;
    };

    void signal();
    // Main thread: waits on the set (not at all with a zero timeout) and runs the callbacks
    // of the sources found ready; a pending wake-up found there is emptied.
    size_t waitAndDispatch(bool sleeping, const timespec* timeout);
    bool dispatchSource(SourceId id, std::uint32_t ready);

    int wakeFd_ = -1;
    int epollFd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::function<void()> wakeHandler_;
    // Set while the main thread sleeps in epoll_wait, or is about to: only then does a
    // queued block write the eventfd.
    std::atomic<bool> sleeping_{false};

    std::mutex sourcesMutex_;
    std::unordered_map<SourceId, Source> sources_;
    // Which source holds each fd number.
    std::unordered_map<int, SourceId> byFd_;
    SourceId nextSourceId_ = 1;
    std::atomic<bool> hasSources_{false};
};

MainQueue& mainQueueImpl();

} // namespace platform
