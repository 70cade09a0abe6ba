#pragma once

#include "OpenVPNHelperSDK/OpenVPNManagerStatus.h"

namespace openvpnhelper {

class OpenVPNManagerStatusObserver {
public:
    virtual ~OpenVPNManagerStatusObserver() = default;
    virtual void openVPNManagerStatusDidChange(const OpenVPNManagerStatus& status) = 0;
};

} // namespace openvpnhelper
