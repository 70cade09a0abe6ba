#include "platform/concurrency/DispatchGroup.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform {

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable zero;
    long count = 0;
    std::vector<std::pair<QueuePtr, std::function<void()>>> waiters;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    // The last leave lets a waiter return, and the waiter may then drop the group (one that
    // lives on its stack): this call keeps the state alive and touches nothing of the group's
    // own, and it wakes the waiter under the lock, before the waiter can see the count.
    const std::shared_ptr<State> state = state_;
    std::vector<std::pair<QueuePtr, std::function<void()>>> ready;
    {
        std::lock_guard lock(state->mutex);
        if (state->count == 0) {
            throw std::logic_error("DispatchGroup::leave without enter");
        }
        if (--state->count == 0) {
            ready.swap(state->waiters);
        }
        state->zero.notify_all();
    }
    for (auto& [queue, block] : ready) {
        queue->async(std::move(block));
    }
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    return state_->zero.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void DispatchGroup::wait() {
    std::unique_lock lock(state_->mutex);
    state_->zero.wait(lock, [this] { return state_->count == 0; });
}

void DispatchGroup::notify(const QueuePtr& queue, std::function<void()> block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count != 0) {
            state_->waiters.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

} // namespace platform
