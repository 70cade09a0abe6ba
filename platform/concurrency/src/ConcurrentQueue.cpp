/*
 * Hands each block to the shared worker pool, holding the queue weakly.
 */
#include "ConcurrentQueue.h"

#include "WorkerPool.h"

namespace platform {

void ConcurrentQueue::enqueue(std::function<void()> task) {
    WorkerPool::shared().submit([self = weak_from_this(), task = std::move(task)] { runMarked(self, task); });
}

} // namespace platform
