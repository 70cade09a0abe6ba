#pragma once

#include "FerrowaveNetworkSDK/FerrowaveManagerStatus.h"
#include "TunnelKit/PointerArray.h"

#include <memory>
#include <mutex>

namespace ferrowave {

class FerrowaveManagerStatusObserver {
public:
    virtual ~FerrowaveManagerStatusObserver() = default;
    virtual void ferrowaveManagerStatusDidChange(const FerrowaveManagerStatus& status) = 0;
};

// The current status and the observers (held weakly). A new status is stored at once;
// the observers hear of it on the main queue, in order, never while the SDK holds its
// state handler's lock, so an observer may call back into the SDK.
class FerrowaveStatusManager {
public:
    FerrowaveManagerStatus status() const;
    // Stores the status and schedules the observers' notification.
    void setStatus(const FerrowaveManagerStatus& status);
    void add(const std::shared_ptr<FerrowaveManagerStatusObserver>& observer);
    void remove(const std::shared_ptr<FerrowaveManagerStatusObserver>& observer);

private:
    mutable std::mutex mutex_;
    FerrowaveManagerStatus status_;
    tunnelkit::PointerArray<FerrowaveManagerStatusObserver> observers_;
};

} // namespace ferrowave
