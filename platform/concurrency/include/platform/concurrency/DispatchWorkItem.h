#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// A block that can be cancelled before it runs. A cancelled item does nothing when performed.
class DispatchWorkItem {
public:
    explicit DispatchWorkItem(std::function<void()> block);

    static std::shared_ptr<DispatchWorkItem> make(std::function<void()> block) {
        return std::make_shared<DispatchWorkItem>(std::move(block));
    }

    void perform();
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool hasRun() const;
    // Waits (real time) until the item has run or was cancelled; false on time-out.
    bool wait(std::chrono::milliseconds timeout);

private:
    std::function<void()> block_;
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
};

using WorkItemPtr = std::shared_ptr<DispatchWorkItem>;

} // namespace platform
