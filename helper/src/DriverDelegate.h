/*
 * Lets a driver report its session without knowing who listens: `Helper` implements the interface
 * and passes each call to its own delegate, turning the state into an integer.
 */
#pragma once

#include "OpenVPNHelperSDK/DriverState.h"

#include <cstdint>
#include <string>

namespace openvpnhelper {

// What a driver reports about its OpenVPN session.
class DriverDelegate {
public:
    virtual ~DriverDelegate() = default;
    virtual void driverStateChanged(DriverState state, const std::string& identifier) = 0;
    virtual void driverAssignedIp(const std::string& ip, const std::string& identifier) = 0;
    virtual void driverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) = 0;
    virtual void driverRawOutput(const std::string& output) = 0;
};

} // namespace openvpnhelper
