#pragma once

#include "platform/concurrency/DispatchQueue.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// A serial operation queue over a dispatch queue: operations run one at a time, in
// order; pending ones can be cancelled; a caller can wait for all of them.
class OperationQueue {
public:
    explicit OperationQueue(std::string name, QueuePtr underlying = nullptr);
    ~OperationQueue();

    static OperationQueue& main();
    // The operation queue whose operation runs on this thread, if any.
    static OperationQueue* current();

    const std::string& name() const { return name_; }
    const QueuePtr& underlyingQueue() const { return queue_; }
    void addOperation(std::function<void()> operation);
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();
    size_t operationCount() const;

private:
    std::string name_;
    QueuePtr queue_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    size_t pending_ = 0;
    uint64_t generation_ = 0;
};

} // namespace platform
