#pragma once

namespace openvpnhelper {

class OpenVPNManagerDelegate {
public:
    virtual ~OpenVPNManagerDelegate() = default;
    virtual void didFailToConnectToVPN() = 0;
};

} // namespace openvpnhelper
