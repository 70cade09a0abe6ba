#pragma once

#include "OpenVPNHelperSDK/OpenVPNManagerStatus.h"

#include <cstdint>
#include <string>

namespace openvpnhelper {

// What the helper link tells the facade.
class VPNManagerDelegate {
public:
    virtual ~VPNManagerDelegate() = default;
    virtual void helperLinkStatusDidChange(const OpenVPNManagerStatus& status) = 0;
    virtual void helperLinkDidFailToConnect() = 0;
    // The connect failed because no helper could be reached (see OpenVPNManagerDelegate).
    virtual void helperLinkDidFailToReachHelper() { helperLinkDidFailToConnect(); }
    // The tunnel's traffic totals and the address the connected state named.
    virtual void helperLinkDataUsage(std::int64_t /*bytesIn*/, std::int64_t /*bytesOut*/) {}
    virtual void helperLinkAssignedIp(const std::string& /*ip*/) {}
};

} // namespace openvpnhelper
