/*
 * Runs blocks in order on a worker that owns the shared State but not the queue, so the queue can
 * go while blocks remain. The enqueue call and the destructor change that state under its mutex,
 * then wake the worker.
 */
#include "SerialQueue.h"

#include "platform/base/SignalStack.h"

namespace platform {

SerialQueue::SerialQueue(std::string label) : DispatchQueue(std::move(label), Kind::serial), state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->wake.notify_all();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();  // the last reference went inside one of our own blocks
        } else {
            worker_.join();
        }
    }
}

void SerialQueue::enqueue(std::function<void()> task) {
    std::call_once(started_, [this] {
        // Set before the worker starts, and not in the constructor, where weak_from_this is still
        // empty.
        state_->owner = weak_from_this();
        worker_ = platform::SignalStack::thread([state = state_] { workerLoop(state); });
    });
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void SerialQueue::workerLoop(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return !state->tasks.empty() || state->closing; });
            // Closing alone does not end the loop: with two blocks left, both run before the
            // worker returns.
            if (state->tasks.empty()) {
                return;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        runMarked(state->owner, task);
    }
}

} // namespace platform
