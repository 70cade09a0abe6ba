/*
 * Runs queued actions one at a time in the order added, starting the next when the current one has
 * called its completion. If an action completes later, the loop ends and the rest wait for another
 * runTasks call. Actions are started with the queue's lock held, so they must not call add on the
 * same queue from within.
 */
#include "TunnelKit/TasksQueue.h"

#include <algorithm>

namespace tunnelkit {

void TasksQueue::add(Action action) {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::make_shared<Task>(std::move(action)));
    size_ = tasks_.size();
}

size_t TasksQueue::count() const { return size_.load(); }

void TasksQueue::removeTask(const std::shared_ptr<Task>& task) {
    auto it = std::find(tasks_.begin(), tasks_.end(), task);
    if (it != tasks_.end()) tasks_.erase(it);
    size_ = tasks_.size();
}

void TasksQueue::runTasks() {
    if (size_.load() == 0) {
        return;  // the first look takes no lock
    }
    std::lock_guard guard(lock_);
    runner_ = std::this_thread::get_id();
    while (!tasks_.empty()) {
        auto task = tasks_.front();
        std::weak_ptr<Task> weakTask = task;
        {
            std::lock_guard taskLock(task->lock);
            if (task->inProgress) break;  // started before and not complete: wait for its completion
            task->inProgress = true;
        }
        task->task([this, weakTask] {
            auto finished = weakTask.lock();
            if (finished) {
                std::lock_guard taskLock(finished->lock);
                finished->inProgress = false;
                finished->isComplete = true;
            }
            if (!finished) return;
            // The runner already holds the lock and would deadlock taking it again; a completion
            // on another thread has to take it.
            if (runner_.load() == std::this_thread::get_id()) {
                removeTask(finished);  // inside runTasks, which holds the lock
            } else {
                std::lock_guard late(lock_);
                removeTask(finished);
            }
        });
        if (!tasks_.empty() && tasks_.front() == task) break;  // not completed synchronously
    }
    runner_ = std::thread::id{};
}

} // namespace tunnelkit
