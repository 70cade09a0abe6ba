#pragma once

namespace velmora {

// What the organization-settings observer asks of the always-on (kill-switch) configuration:
// recompute the kill-switch state from the device settings and hand it to the always-on helper.
class AlwaysOnVPNConfigurationProtocol {
public:
    virtual ~AlwaysOnVPNConfigurationProtocol() = default;
    virtual void setKillSwitchState() = 0;
};

} // namespace velmora
