#include "platform/concurrency/OperationQueue.h"

namespace platform {

namespace {
thread_local OperationQueue* tlsCurrentOperationQueue = nullptr;
}

OperationQueue::OperationQueue(std::string name, QueuePtr underlying)
    : name_(std::move(name)), queue_(underlying ? std::move(underlying) : DispatchQueue::makeSerial(name_)) {}

OperationQueue::~OperationQueue() { waitUntilAllOperationsAreFinished(); }

OperationQueue& OperationQueue::main() {
    static OperationQueue* queue = new OperationQueue("NSOperationQueue Main Queue", DispatchQueue::main());
    return *queue;
}

OperationQueue* OperationQueue::current() {
    if (tlsCurrentOperationQueue) {
        return tlsCurrentOperationQueue;
    }
    return isMainThread() ? &main() : nullptr;
}

void OperationQueue::addOperation(std::function<void()> operation) {
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        ++pending_;
        generation = generation_;
    }
    queue_->async([this, generation, operation = std::move(operation)] {
        bool cancelled;
        {
            std::lock_guard lock(mutex_);
            cancelled = generation != generation_;
        }
        if (!cancelled) {
            auto previous = tlsCurrentOperationQueue;
            tlsCurrentOperationQueue = this;
            operation();
            tlsCurrentOperationQueue = previous;
        }
        // Notified under the lock: the last operation lets a waiting destructor go on, and
        // the queue (its condition with it) may be gone as soon as this lets go.
        std::lock_guard lock(mutex_);
        --pending_;
        idle_.notify_all();
    });
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(mutex_);
    ++generation_;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    if (queue_->isCurrent()) {
        return;  // waiting from inside one of our own operations could never end
    }
    std::unique_lock lock(mutex_);
    if (queue_->kind() == DispatchQueue::Kind::main && isMainThread()) {
        return;
    }
    idle_.wait(lock, [this] { return pending_ == 0; });
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

} // namespace platform
