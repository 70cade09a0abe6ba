#include "MainQueue.h"

namespace platform {

size_t MainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    auto self = weak_from_this();
    for (auto& task : batch) {
        runMarked(self, task);
    }
    return batch.size();
}

void MainQueue::waitForWork() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !tasks_.empty() || woken_; });
    woken_ = false;
}

void MainQueue::waitForWork(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, deadline, [this] { return !tasks_.empty() || woken_; });
    woken_ = false;
}

void MainQueue::setWakeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    wakeHandler_ = std::move(handler);
}

void MainQueue::wakeUp() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void MainQueue::enqueue(std::function<void()> task) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        handler = wakeHandler_;
    }
    wake_.notify_all();
    if (handler) {
        handler();
    }
}

MainQueue& mainQueueImpl() { return static_cast<MainQueue&>(*DispatchQueue::main()); }

} // namespace platform
