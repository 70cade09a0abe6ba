#pragma once

#include "OpenVPNHelperSDK/OpenVPNManagerStatus.h"
#include "OpenVPNHelperSDK/OpenVPNManagerStatusObserver.h"

#include <memory>
#include <mutex>
#include <vector>

namespace openvpnhelper {

// The current status and its weakly held observers. A status equal to the current
// one notifies nobody; observers are called in registration order on the thread that
// brought the change, one change at a time.
class OpenVPNStatusManager {
public:
    OpenVPNManagerStatus status() const;
    void updateStatus(const OpenVPNManagerStatus& status);
    // Adds the observer and calls it at once with the current status.
    void registerObserver(const std::shared_ptr<OpenVPNManagerStatusObserver>& observer);
    // Removes the first entry that is this very observer.
    void unregisterObserver(const OpenVPNManagerStatusObserver* observer);

private:
    mutable std::mutex stateMutex_;
    std::recursive_mutex notifyMutex_;
    OpenVPNManagerStatus status_;
    std::vector<std::weak_ptr<OpenVPNManagerStatusObserver>> observers_;
};

} // namespace openvpnhelper
