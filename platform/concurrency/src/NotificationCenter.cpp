/*
 * Delivers notifications by name to registered observers, either on the posting thread or through
 * an observer's queue. The observer list is copy-on-write: adding and removing build a new vector
 * under the mutex and swap it in, while post walks the vector it picked up. Observers leave
 * through their token, by target, or in a sweep once post meets a dead target.
 */
#include "platform/concurrency/NotificationCenter.h"

#include <algorithm>

namespace platform {

ObserverToken::ObserverToken(std::function<void()> remove) : remove_(std::move(remove)) {}
ObserverToken::~ObserverToken() { remove(); }
// A moved-from std::function may still hold its callable, so it is cleared to keep the old token
// from removing the observer too.
ObserverToken::ObserverToken(ObserverToken&& other) noexcept : remove_(std::move(other.remove_)) { other.remove_ = nullptr; }
ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        remove();
        remove_ = std::move(other.remove_);
        other.remove_ = nullptr;
    }
    return *this;
}
void ObserverToken::remove() {
    if (remove_) {
        // Emptied before the call, so a second or re-entrant remove finds nothing to do.
        auto remove = std::move(remove_);
        remove_ = nullptr;
        remove();
    }
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives until the process ends
    return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, QueuePtr queue, Block block) {
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    observer->queue = std::move(queue);
    observer->block = std::move(block);
    uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = observer->id = nextId_++;
        // Changing the vector in place would invalidate the iteration of a post running at the
        // same time.
        auto copy = std::make_shared<std::vector<std::shared_ptr<Observer>>>(*observers_);
        copy->push_back(std::move(observer));
        observers_ = std::move(copy);
    }
    // The token keeps a bare pointer, so the center must outlive it.
    return ObserverToken([this, id] { removeById(id); });
}

void NotificationCenter::addTargetObserverImpl(const std::string& name, const void* target, std::function<bool()> alive,
                                               Block block) {
    if (!target) {
        return;
    }
    auto observer = std::make_shared<Observer>();
    observer->name = name;
    // No queue is set, so these blocks run on the thread that posts.
    observer->block = std::move(block);
    observer->target = target;
    observer->targetAlive = std::move(alive);
    std::lock_guard lock(mutex_);
    observer->id = nextId_++;
    auto copy = std::make_shared<std::vector<std::shared_ptr<Observer>>>(*observers_);
    copy->push_back(std::move(observer));
    observers_ = std::move(copy);
}

void NotificationCenter::removeById(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto copy = std::make_shared<std::vector<std::shared_ptr<Observer>>>(*observers_);
    std::erase_if(*copy, [id](const auto& o) { return o->id == id; });
    observers_ = std::move(copy);
}

void NotificationCenter::removeObserver(const void* target) {
    std::lock_guard lock(mutex_);
    auto copy = std::make_shared<std::vector<std::shared_ptr<Observer>>>(*observers_);
    std::erase_if(*copy, [target](const auto& o) { return o->target == target; });
    observers_ = std::move(copy);
}

void NotificationCenter::post(const std::string& name, std::any object, std::optional<UserInfo> userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::shared_ptr<const std::vector<std::shared_ptr<Observer>>> snapshot;
    {
        std::lock_guard lock(mutex_);
        // Blocks run without the lock and may add, remove or post themselves. An observer added
        // meanwhile misses this notification; one removed meanwhile may still get it.
        snapshot = observers_;
    }
    bool sawDeadTarget = false;
    for (const auto& observer : *snapshot) {
        // An observer with an empty name hears everything: one named "a" skips a post of "b", an
        // unnamed one gets both.
        if (!observer->name.empty() && observer->name != notification.name) {
            continue;
        }
        if (observer->targetAlive && !observer->targetAlive()) {
            sawDeadTarget = true;
            continue;
        }
        if (observer->queue) {
            // Both are captured by value, since the caller's notification and the registration may
            // be gone when the queue runs this.
            observer->queue->async([observer, notification] { observer->block(notification); });
        } else {
            observer->block(notification);
        }
    }
    if (sawDeadTarget) {
        std::lock_guard lock(mutex_);
        // Starts from the current list, not the snapshot, so observers added during delivery are
        // kept.
        auto copy = std::make_shared<std::vector<std::shared_ptr<Observer>>>(*observers_);
        std::erase_if(*copy, [](const auto& o) { return o->targetAlive && !o->targetAlive(); });
        observers_ = std::move(copy);
    }
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return observers_->size();
}

} // namespace platform
