/*
 * Plain blocks, group blocks and work items all go through the virtual enqueue, so a queue kind
 * only supplies that. A thread-local weak pointer, set by runMarked around a task, lets current,
 * isCurrent and sync tell which queue the thread is serving. Delayed items wait in the timer
 * service, which passes them back to async when they fall due.
 */
#include "platform/concurrency/DispatchQueue.h"

#include "ConcurrentQueue.h"
#include "MainQueue.h"
#include "SerialQueue.h"
#include "TimerService.h"
#include "platform/concurrency/DispatchGroup.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {
thread_local std::weak_ptr<DispatchQueue> tlsCurrentQueue;
// The thread that runs static initialization is the process's main thread.
const std::thread::id mainThreadId = std::this_thread::get_id();
} // namespace

bool isMainThread() { return std::this_thread::get_id() == mainThreadId; }

QueuePtr DispatchQueue::makeSerial(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

QueuePtr DispatchQueue::makeConcurrent(std::string label) {
    return std::make_shared<ConcurrentQueue>(std::move(label));
}

const QueuePtr& DispatchQueue::main() {
    // Never deleted, so code that still runs during static destruction finds a live queue.
    static const QueuePtr* queue = new QueuePtr(std::make_shared<MainQueue>());
    return *queue;
}

const QueuePtr& DispatchQueue::global() {
    static const QueuePtr* queue = new QueuePtr(std::make_shared<ConcurrentQueue>("com.apple.root.default-qos"));
    return *queue;
}

QueuePtr DispatchQueue::current() {
    if (auto queue = tlsCurrentQueue.lock()) {
        return queue;
    }
    return isMainThread() ? main() : nullptr;
}

bool DispatchQueue::isCurrent() const {
    // Judged by thread, not by mark: sync from main-thread code outside a drained block must run
    // in place, since nobody else would drain the queue.
    if (kind_ == Kind::main) {
        return isMainThread();
    }
    auto queue = tlsCurrentQueue.lock();
    return queue.get() == this;
}

void DispatchQueue::runMarked(const std::weak_ptr<DispatchQueue>& queue, const std::function<void()>& task) {
    // Tasks can nest, as when a main-queue block runs the loop again, so the outer mark is put
    // back afterwards.
    auto previous = tlsCurrentQueue;
    tlsCurrentQueue = queue;
    task();
    tlsCurrentQueue = previous;
}

void DispatchQueue::async(std::function<void()> block) { enqueue(std::move(block)); }

void DispatchQueue::async(const WorkItemPtr& item) {
    enqueue([item] { item->perform(); });
}

void DispatchQueue::async(DispatchGroup group, std::function<void()> block) {
    // Entered before queuing: a wait on the group right after this call must already see the block
    // counted.
    group.enter();
    enqueue([group, block = std::move(block)]() mutable {
        block();
        group.leave();
    });
}

void DispatchQueue::sync(const std::function<void()>& block) {
    if (isCurrent()) {
        // On a serial queue the block would sit behind its own caller, and the wait would never
        // end.
        block();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    enqueue([&] {
        block();
        // Notified under the lock: the caller may return (and its mutex and condition go
        // away) as soon as it sees the flag, which it cannot before this block lets go.
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

WorkItemPtr DispatchQueue::asyncAfter(Duration delay, std::function<void()> block) {
    auto item = DispatchWorkItem::make(std::move(block));
    asyncAfter(delay, item);
    return item;
}

void DispatchQueue::asyncAfter(Duration delay, const WorkItemPtr& item) {
    auto& timers = TimerService::shared();
    timers.schedule(Clock::shared()->uptime() + delay, shared_from_this(), item);
    // A deadline already reached is fired from this thread, without waiting for the timer thread
    // to wake.
    if (delay <= Duration::zero()) {
        timers.fireDue();
    }
}

} // namespace platform
