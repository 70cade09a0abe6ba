#pragma once

#include "platform/concurrency/Publisher.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

// The shared part of a subject: its subscribers, its current value (for a current-value
// subject) and its completion. Sends may come from any thread; each subscriber receives its
// values one at a time, and a subscriber that has been cancelled receives nothing more once
// cancel() has returned (unless it cancels itself from inside its own handler).
template <typename T>
class SubjectHub : public std::enable_shared_from_this<SubjectHub<T>> {
public:
    // With an initial value the hub keeps a current value and gives it to every new subscriber.
    explicit SubjectHub(std::optional<T> current) : current_(std::move(current)), keepsValue_(current_.has_value()) {}

    AnyCancellable subscribe(Subscriber<T> subscriber) {
        auto entry = std::make_shared<Entry>();
        entry->subscriber = std::move(subscriber);
        // The entry's lock is held from before it is listed, so that a value sent meanwhile
        // waits until the current value has been delivered. It is taken before the hub's (no
        // one else knows the entry yet): the order in which a handler that cancels itself
        // takes them, its entry's and then the hub's.
        std::unique_lock entryLock(entry->mutex);
        std::unique_lock lock(mutex_);
        if (completion_) {
            const auto completion = *completion_;
            lock.unlock();
            entryLock.unlock();
            detail::complete(entry->subscriber.receiveCompletion, completion);
            return AnyCancellable();
        }
        entries_.push_back(entry);
        std::optional<T> initial = keepsValue_ ? current_ : std::nullopt;
        lock.unlock();
        if (initial && entry->active) {
            entry->subscriber.receiveValue(*initial);
        }
        entryLock.unlock();
        std::weak_ptr<SubjectHub> weakHub = this->weak_from_this();
        std::weak_ptr<Entry> weakEntry = entry;
        return AnyCancellable([weakHub, weakEntry] {
            auto cancelled = weakEntry.lock();
            if (!cancelled) {
                return;
            }
            {
                std::lock_guard guard(cancelled->mutex);
                cancelled->active = false;
            }
            if (auto hub = weakHub.lock()) {
                hub->remove(cancelled);
            }
        });
    }

    void send(const T& value) {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard lock(mutex_);
            if (completion_) {
                return;
            }
            if (keepsValue_) {
                current_ = value;
            }
            targets = entries_;
        }
        for (const auto& entry : targets) {
            std::lock_guard guard(entry->mutex);
            if (entry->active) {
                entry->subscriber.receiveValue(value);
            }
        }
    }

    // Ends the stream: every subscriber gets the completion once, later sends are ignored
    // and later subscribers get the completion at once.
    void send(const Completion& completion) {
        std::vector<std::shared_ptr<Entry>> targets;
        {
            std::lock_guard lock(mutex_);
            if (completion_) {
                return;
            }
            completion_ = completion;
            targets.swap(entries_);
        }
        for (const auto& entry : targets) {
            std::lock_guard guard(entry->mutex);
            if (entry->active) {
                entry->active = false;
                detail::complete(entry->subscriber.receiveCompletion, completion);
            }
        }
    }

    std::optional<T> current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

    size_t subscriberCount() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        std::recursive_mutex mutex;
        bool active = true;
        Subscriber<T> subscriber;
    };

    void remove(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(mutex_);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }

    mutable std::mutex mutex_;
    std::optional<T> current_;
    const bool keepsValue_;
    std::optional<Completion> completion_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace platform
