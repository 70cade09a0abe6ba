#pragma once

#include "platform/DispatchQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {

// The main queue holds blocks until the main thread drains it (RunLoop).
class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue("com.apple.main-thread", Kind::main) {}

    // Runs the blocks queued so far (not those they queue); returns how many ran.
    size_t drain();
    // Waits until a block is queued or wakeUp() is called.
    void waitForWork();
    // The same, or until the (real-time) deadline passes.
    void waitForWork(std::chrono::steady_clock::time_point deadline);
    void setWakeHandler(std::function<void()> handler);
    void wakeUp();

protected:
    void enqueue(std::function<void()> task) override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::function<void()> wakeHandler_;
    bool woken_ = false;
};

MainQueue& mainQueueImpl();

} // namespace platform
