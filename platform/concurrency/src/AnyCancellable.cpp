/*
 * Keeps one cancel action that runs at most once: cancelling, destroying, moving from and
 * assigning over all empty the slot through take(), and whoever receives the action runs it or
 * passes it on.
 */
#include "platform/concurrency/AnyCancellable.h"

#include "platform/concurrency/CancellableSet.h"

#include <utility>

namespace platform {

AnyCancellable::AnyCancellable(std::function<void()> cancelAction) : cancel_(std::move(cancelAction)) {}

AnyCancellable::~AnyCancellable() { cancel(); }

AnyCancellable::AnyCancellable(AnyCancellable&& other) noexcept : cancel_(other.take()) {}

AnyCancellable& AnyCancellable::operator=(AnyCancellable&& other) noexcept {
    if (this != &other) {
        // Each take() releases its lock before the next begins, so two objects assigned to each
        // other on different threads cannot deadlock.
        auto incoming = other.take();
        auto previous = take();
        {
            std::lock_guard lock(mutex_);
            cancel_ = std::move(incoming);
        }
        // Assigning over a live subscription ends it, outside the lock.
        if (previous) {
            previous();
        }
    }
    return *this;
}

std::function<void()> AnyCancellable::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(cancel_, nullptr);
}

void AnyCancellable::cancel() {
    // Run outside the lock: the action may end other subscriptions or this one's owner.
    if (auto action = take()) {
        action();
    }
}

bool AnyCancellable::isCancelled() const {
    std::lock_guard lock(mutex_);
    return !cancel_;
}

void AnyCancellable::store(CancellableSet& set) && { set.insert(std::move(*this)); }

} // namespace platform
