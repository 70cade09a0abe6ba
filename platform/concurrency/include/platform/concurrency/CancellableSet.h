#pragma once

#include "platform/concurrency/AnyCancellable.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace platform {

// The subscriptions an object keeps for its lifetime; destroying or clearing the set
// cancels them all.
class CancellableSet {
public:
    CancellableSet() = default;
    ~CancellableSet();
    CancellableSet(const CancellableSet&) = delete;
    CancellableSet& operator=(const CancellableSet&) = delete;

    void insert(AnyCancellable cancellable);
    // Cancels and forgets every subscription held.
    void cancelAll();
    size_t size() const;
    bool empty() const { return size() == 0; }

private:
    mutable std::mutex mutex_;
    std::vector<AnyCancellable> items_;
};

} // namespace platform
