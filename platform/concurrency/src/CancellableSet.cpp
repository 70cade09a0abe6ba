#include "platform/concurrency/CancellableSet.h"

namespace platform {

CancellableSet::~CancellableSet() { cancelAll(); }

void CancellableSet::insert(AnyCancellable cancellable) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(cancellable));
}

void CancellableSet::cancelAll() {
    std::vector<AnyCancellable> items;
    {
        std::lock_guard lock(mutex_);
        items.swap(items_);
    }
    // Cancelled outside the lock: a cancel action may touch this set again.
    for (auto& item : items) {
        item.cancel();
    }
}

size_t CancellableSet::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace platform
