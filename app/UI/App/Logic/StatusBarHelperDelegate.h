#pragma once

#include <any>

namespace velmora {

// Receives the status item's left clicks (the app coordinator).
class StatusBarHelperDelegate {
public:
    virtual ~StatusBarHelperDelegate() = default;
    virtual void togglePopover(const std::any& sender = {}) = 0;
};

} // namespace velmora
