#pragma once

namespace openvpnhelper {

class OpenVPNManagerDelegate {
public:
    virtual ~OpenVPNManagerDelegate() = default;
    virtual void didFailToConnectToVPN() = 0;
    // A connect that found no helper to hand it to (not running, not installable, or not
    // serving this user): no gateway was tried, and another gateway would fare no better.
    // Unless told otherwise, it is a failed connect like any other.
    virtual void didFailToReachHelper() { didFailToConnectToVPN(); }
};

} // namespace openvpnhelper
