#include "OpenVPNHelperSDK/OpenVPNStatusManager.h"

namespace openvpnhelper {

OpenVPNManagerStatus OpenVPNStatusManager::status() const {
    std::lock_guard lock(stateMutex_);
    return status_;
}

void OpenVPNStatusManager::updateStatus(const OpenVPNManagerStatus& status) {
    // One change at a time reaches the observers, in the order the changes were made.
    std::lock_guard notify(notifyMutex_);
    std::vector<std::shared_ptr<OpenVPNManagerStatusObserver>> live;
    {
        std::lock_guard lock(stateMutex_);
        if (status_ == status) return;
        status_ = status;
        std::vector<std::weak_ptr<OpenVPNManagerStatusObserver>> kept;
        for (auto& w : observers_) {
            if (auto o = w.lock()) {
                live.push_back(o);
                kept.push_back(w);
            }
        }
        observers_ = std::move(kept);
    }
    for (auto& o : live) o->openVPNManagerStatusDidChange(status);
}

void OpenVPNStatusManager::registerObserver(const std::shared_ptr<OpenVPNManagerStatusObserver>& observer) {
    if (!observer) return;
    std::lock_guard notify(notifyMutex_);
    OpenVPNManagerStatus current;
    {
        std::lock_guard lock(stateMutex_);
        observers_.push_back(observer);
        current = status_;
    }
    observer->openVPNManagerStatusDidChange(current);
}

void OpenVPNStatusManager::unregisterObserver(const OpenVPNManagerStatusObserver* observer) {
    std::lock_guard lock(stateMutex_);
    std::vector<std::weak_ptr<OpenVPNManagerStatusObserver>> kept;
    bool removed = false;
    for (auto& w : observers_) {
        auto o = w.lock();
        if (!o) continue;
        if (!removed && o.get() == observer) {
            removed = true;
            continue;
        }
        kept.push_back(w);
    }
    observers_ = std::move(kept);
}

} // namespace openvpnhelper
