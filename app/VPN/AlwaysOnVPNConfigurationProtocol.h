#pragma once

#include <functional>

namespace velmora {

// What the organization-settings observer asks of the always-on (kill-switch) configuration:
// recompute the kill-switch state from the device settings and hand it to the always-on helper.
class AlwaysOnVPNConfigurationProtocol {
public:
    virtual ~AlwaysOnVPNConfigurationProtocol() = default;
    virtual void setKillSwitchState() = 0;
    // The same push for a change the member made, with the helper's answer on the main
    // queue: true when the helper switched as asked, false when it did not confirm (it
    // refused, or could not be reached), so the change must not be shown as done.
    virtual void setKillSwitchStateAndReport(std::function<void(bool)> answered) = 0;
};

} // namespace velmora
