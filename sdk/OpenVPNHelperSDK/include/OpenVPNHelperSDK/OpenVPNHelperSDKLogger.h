#pragma once

#include <string>

namespace openvpnhelper {

// What the SDK needs of a logger; the application installs its own.
class OpenVPNHelperSDKLogger {
public:
    virtual ~OpenVPNHelperSDKLogger() = default;
    virtual void info(const std::string& message) = 0;
    virtual void debug(const std::string& message) = 0;
    virtual void error(const std::string& message) = 0;
};

} // namespace openvpnhelper
