/*
 * Holds the latest status and reports each one set to the registered observers. The status is
 * stored at once on the caller's thread, but observers hear of it later on the main queue, so
 * status() may by then be newer than the value they receive. The mutex is not held while they run.
 */
#include "FerrowaveNetworkSDK/FerrowaveStatusManager.h"

#include "platform/concurrency/DispatchQueue.h"

namespace ferrowave {

FerrowaveManagerStatus FerrowaveStatusManager::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void FerrowaveStatusManager::setStatus(const FerrowaveManagerStatus& status) {
    std::vector<std::shared_ptr<FerrowaveManagerStatusObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        observers = observers_.allObjects();
    }
    // Weak, so that a queued notification does not keep an observer alive; one destroyed before
    // its turn is skipped.
    std::vector<std::weak_ptr<FerrowaveManagerStatusObserver>> weak(observers.begin(), observers.end());
    platform::DispatchQueue::main()->async([weak = std::move(weak), status] {
        for (const auto& entry : weak) {
            if (auto observer = entry.lock()) observer->ferrowaveManagerStatusDidChange(status);
        }
    });
}

void FerrowaveStatusManager::add(const std::shared_ptr<FerrowaveManagerStatusObserver>& observer) {
    std::lock_guard lock(mutex_);
    observers_.add(observer);
}

void FerrowaveStatusManager::remove(const std::shared_ptr<FerrowaveManagerStatusObserver>& observer) {
    std::lock_guard lock(mutex_);
    observers_.remove(observer);
}

} // namespace ferrowave
