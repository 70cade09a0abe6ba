#pragma once

#include "platform/DispatchQueue.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// The main queue holds blocks until the main thread drains it (RunLoop). Besides blocks,
// the main thread's wait covers file descriptors registered as sources: when one is
// readable, its callback runs on the main thread.
//
// The main thread sleeps in ppoll on an eventfd and the sources. Queuing a block writes
// the eventfd only when the main thread sleeps there (or is about to), so a block queued
// while the main thread is busy costs no system call.
class MainQueue final : public DispatchQueue {
public:
    using SourceId = std::uint64_t;

    MainQueue();
    ~MainQueue() override;

    // Runs the blocks queued so far (not those they queue); returns how many ran.
    size_t drain();
    // Sleeps until a block is queued, wakeUp() is called, a source turns readable or the
    // deadline (if any) passes; then runs the callbacks of the sources found readable.
    void waitForWork(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // Runs the callbacks of the sources readable now, without waiting; returns how many ran.
    size_t serviceReadySources();
    void setWakeHandler(std::function<void()> handler);
    void wakeUp();

    // Any thread. The callback runs on the main thread while the fd is readable (and may
    // run when it is not: it must not block).
    SourceId addSource(int fd, std::function<void()> callback);
    // Any thread. Once it returns the main thread takes the source up no more; a callback
    // it took up just before may still start, so a callback holds what it uses itself
    // (a weak reference) rather than rely on its owner being alive.
    void removeSource(SourceId id);
    std::vector<std::pair<SourceId, int>> sources();
    // Called (on the thread that changed them) whenever sources are added or removed.
    void setSourcesChangedHandler(std::function<void()> handler);
    // Runs the source's callback if it is still registered; false when it is not.
    bool dispatchSource(SourceId id);

protected:
    void enqueue(std::function<void()> task) override;

private:
    void signal();
    void sourcesChanged();
    // Main thread: polls the sources (and the eventfd when sleeping) and runs what is ready.
    size_t pollAndDispatch(bool sleeping, const timespec* timeout);

    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::function<void()> wakeHandler_;
    // Set while the main thread sleeps in ppoll, or is about to: only then does a queued
    // block write the eventfd.
    std::atomic<bool> sleeping_{false};

    std::mutex sourcesMutex_;
    std::map<SourceId, std::pair<int, std::shared_ptr<std::function<void()>>>> sources_;
    SourceId nextSourceId_ = 1;
    std::uint64_t sourcesGeneration_ = 0;
    std::function<void()> sourcesChangedHandler_;
    std::atomic<bool> hasSources_{false};
    // The main thread's poll set, rebuilt when the generation moves on: the eventfd first,
    // then the sources (ids beside them).
    std::vector<pollfd> pollSet_;
    std::vector<SourceId> pollIds_;
    std::uint64_t pollGeneration_ = ~std::uint64_t{0};
};

MainQueue& mainQueueImpl();

} // namespace platform
