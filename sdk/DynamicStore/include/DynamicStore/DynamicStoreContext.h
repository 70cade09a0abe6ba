#pragma once

#include "DynamicStore/DynamicStoreDelegate.h"

#include <memory>
#include <mutex>

namespace dynamicstore {

// What a store's change callout reaches: a weakly held delegate. Stores made with a
// context keep it alive.
class DynamicStoreContext {
public:
    std::shared_ptr<DynamicStoreDelegate> delegate() const {
        std::lock_guard lock(mutex_);
        return delegate_.lock();
    }
    void setDelegate(const std::shared_ptr<DynamicStoreDelegate>& delegate) {
        std::lock_guard lock(mutex_);
        delegate_ = delegate;
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<DynamicStoreDelegate> delegate_;
};

} // namespace dynamicstore
