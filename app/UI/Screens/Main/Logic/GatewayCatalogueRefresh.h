#pragma once

#include <functional>

namespace velmora {

// What the main screen needs of the servers update manager: whether a refresh runs or is
// about to change the list, and a retry that drops the stored expiry and refreshes.
class GatewayCatalogueRefresh {
public:
    virtual ~GatewayCatalogueRefresh() = default;
    virtual bool updateInProgress() const = 0;
    // The member's location is being refreshed and the list's expiry is missing or past.
    virtual bool isRefreshPending() const = 0;
    // Calls onUpdate when the next refresh ends, then starts one at once.
    virtual void retry(std::function<void()> onUpdate) = 0;
};

} // namespace velmora
