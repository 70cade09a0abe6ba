#pragma once

#include "OpenVPNHelperSDK/OpenVPNHelperSDKLogger.h"

#include <memory>
#include <string>

namespace openvpnhelper {

// Process-wide state of the SDK: its logger (none at start: the SDK then writes
// nothing) and three texts set once when the program starts.
class OpenVPNHelperSDK {
public:
    static std::shared_ptr<OpenVPNHelperSDKLogger> logger();
    static void setLogger(std::shared_ptr<OpenVPNHelperSDKLogger> logger);

    static std::string helperMachServiceName();
    static void setHelperMachServiceName(std::string name);
    static std::string appName();
    static void setAppName(std::string name);
    static std::string appBundleIdentifier();
    static void setAppBundleIdentifier(std::string identifier);

    // Convenience: write through the installed logger, if any.
    static void info(const std::string& message);
    static void debug(const std::string& message);
    static void error(const std::string& message);
};

} // namespace openvpnhelper
