#include "WorkerPool.h"

#include "platform/base/SignalStack.h"

#include <algorithm>

namespace platform {

WorkerPool& WorkerPool::shared() {
    // Leaked on purpose: workers may outlive static destruction.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

WorkerPool::WorkerPool() : maxThreads_(std::max<size_t>(8, std::thread::hardware_concurrency() * 2)) {}

void WorkerPool::submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(task));
    // Grow while nobody is idle, so a block that waits on another block never starves it.
    if (idle_ == 0 && threads_.size() < maxThreads_) {
        threads_.push_back(SignalStack::thread([this] { loop(); }));
        threads_.back().detach();
    }
    lock.unlock();
    wake_.notify_one();
}

void WorkerPool::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return !tasks_.empty(); });
        --idle_;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace platform
