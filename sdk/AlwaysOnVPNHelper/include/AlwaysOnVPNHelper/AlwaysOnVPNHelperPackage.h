#pragma once

#include <memory>
#include <string>

namespace alwayson {

// The package's logger interface; the application hands its own logger over.
class AlwaysOnVPNHelperLogger {
public:
    virtual ~AlwaysOnVPNHelperLogger() = default;
    virtual void info(const std::string& message) = 0;
    virtual void debug(const std::string& message) = 0;
    virtual void error(const std::string& message) = 0;
};

// Package-wide state: the logger (none: nothing is logged) and the two names set by the
// manager (the helper's service name and the application's bundle identifier).
class AlwaysOnVPNHelperPackage {
public:
    static void setLogger(std::shared_ptr<AlwaysOnVPNHelperLogger> logger);
    static std::shared_ptr<AlwaysOnVPNHelperLogger> logger();

    static std::string helperMachServiceName();
    static void setHelperMachServiceName(std::string name);
    static std::string appBundleIdentifier();
    static void setAppBundleIdentifier(std::string identifier);

    static void info(const std::string& message);
    static void debug(const std::string& message);
    static void error(const std::string& message);
};

} // namespace alwayson
