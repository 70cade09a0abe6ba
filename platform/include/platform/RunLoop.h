#pragma once

#include <chrono>
#include <functional>

namespace platform {

// Drives the main queue. Programs without a UI toolkit call run(); a UI toolkit
// installs a wake handler and calls drainMainQueue() from its own event loop.
class RunLoop {
public:
    // Runs main-queue blocks until stop() is called.
    static void run();
    static void stop();
    // Runs main-queue blocks until the predicate holds (true) or the real-time limit passes (false).
    static bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    // Runs main-queue blocks for the given real time.
    static void runFor(std::chrono::milliseconds duration);
    // Runs what is queued now, repeatedly, until the queue is empty; returns how many ran.
    static size_t drainMainQueue();
    // Called (on any thread) whenever a block is queued on the main queue.
    static void setWakeHandler(std::function<void()> handler);
};

} // namespace platform
