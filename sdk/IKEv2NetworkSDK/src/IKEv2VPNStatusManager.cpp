/*
 * Stores the current status and passes each new one to two kinds of weakly held observers. One
 * mutex guards the status and both lists; setStatus() copies what it needs under it and posts a
 * single main-queue job that does the calling.
 */
#include "IKEv2NetworkSDK/IKEv2VPNStatusManager.h"

#include "platform/concurrency/DispatchQueue.h"

namespace ikev2 {

IKEv2VPNManagerStatus IKEv2VPNStatusManager::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void IKEv2VPNStatusManager::setStatus(const IKEv2VPNManagerStatus& status) {
    std::vector<std::weak_ptr<IKEv2VPNManagerStatusObserver>> observers;
    std::optional<std::vector<std::weak_ptr<IKEv2VPNManagerStatusRuntimeObserver>>> runtime;
    {
        std::lock_guard lock(mutex_);
        // Storing the status and copying the lists under one lock means an observer added later
        // misses this notice but already finds the new status through status().
        status_ = status;
        for (const auto& observer : observers_.allObjects()) observers.push_back(observer);
        if (runtimeObservers_) {
            runtime.emplace();
            for (const auto& observer : runtimeObservers_->allObjects()) runtime->push_back(observer);
        }
    }
    // The job carries its own copy of the status, so two quick changes are delivered as two
    // different values. An observer removed after the copy can still be called if it is alive.
    platform::DispatchQueue::main()->async([observers = std::move(observers), runtime = std::move(runtime), status] {
        for (const auto& entry : observers) {
            if (auto observer = entry.lock()) observer->ikev2VPNManagerStatusDidChange(status);
        }
        if (runtime) {
            // One object is shared by these observers.
            auto object = std::make_shared<IKEv2VPNManagerStatusObject>(status);
            for (const auto& entry : *runtime) {
                if (auto observer = entry.lock()) observer->ikev2VPNManagerStatusDidChangeWithStatus(object);
            }
        }
    });
}

void IKEv2VPNStatusManager::add(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer) {
    std::lock_guard lock(mutex_);
    observers_.add(observer);
}

void IKEv2VPNStatusManager::remove(const std::shared_ptr<IKEv2VPNManagerStatusObserver>& observer) {
    std::lock_guard lock(mutex_);
    observers_.remove(observer);
}

void IKEv2VPNStatusManager::addRuntime(const std::shared_ptr<IKEv2VPNManagerStatusRuntimeObserver>& observer) {
    std::lock_guard lock(mutex_);
    if (!runtimeObservers_) runtimeObservers_.emplace();
    runtimeObservers_->add(observer);
}

void IKEv2VPNStatusManager::removeRuntime(const std::shared_ptr<IKEv2VPNManagerStatusRuntimeObserver>& observer) {
    std::lock_guard lock(mutex_);
    if (runtimeObservers_) runtimeObservers_->remove(observer);
}

bool IKEv2VPNStatusManager::hasRuntimeObservers() const {
    std::lock_guard lock(mutex_);
    // Tells whether the list was ever created, not whether it has entries: it stays true after the
    // last observer is removed.
    return runtimeObservers_.has_value();
}

} // namespace ikev2
