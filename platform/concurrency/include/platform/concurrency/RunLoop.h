#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

// Drives the main queue. Programs without a UI toolkit call run(); a UI toolkit
// installs a wake handler and calls drainMainQueue() from its own event loop.
//
// Besides blocks, the loop watches sources: file descriptors whose callback runs on the
// main thread when they are readable. run() and runUntil() sleep on them with the queue;
// a UI toolkit watches the one fd that is readable while any source is (sourcesFd()) and
// then calls runReadySources().
class RunLoop {
public:
    using SourceId = std::uint64_t;

    // Runs main-queue blocks until stop() is called.
    static void run();
    static void stop();
    // Runs main-queue blocks until the predicate holds (true) or the real-time limit passes (false).
    static bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    // Runs main-queue blocks for the given real time.
    static void runFor(std::chrono::milliseconds duration);
    // Runs what is queued now, repeatedly, until the queue is empty, and the callbacks of
    // the sources readable now (without waiting for any); returns how many blocks ran.
    static size_t drainMainQueue();
    // Called (on any thread) whenever a block is queued on the main queue.
    static void setWakeHandler(std::function<void()> handler);

    // Any thread. The callback runs on the main thread while the fd is readable; it may also
    // run when the fd is not (it must not block). The fd stays the caller's: it stays open
    // until the source is removed. One source per fd; throws when the fd cannot be watched.
    static SourceId addSource(int fd, std::function<void()> callback);
    // Any thread. The fd is watched no more once this returns; a callback the main thread
    // took up just before may still start, so a callback holds what it uses itself (a weak
    // reference) rather than rely on its owner being alive. Remove a source before closing
    // its fd.
    static void removeSource(SourceId id);
    static size_t sourceCount();
    // For a UI toolkit (or a helper that waits by itself): an fd that is readable while a
    // source is, and the call that runs the callbacks of the sources ready now. The fd is
    // the loop's own: watch it, never close it.
    static int sourcesFd();
    static size_t runReadySources();
};

} // namespace platform
