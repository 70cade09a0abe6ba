#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0) : value_(value) {}
    void signal();
    // Waits (real time); false on time-out.
    bool wait(std::chrono::milliseconds timeout);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

} // namespace platform
