#pragma once

#include "HelperConfiguration.h"

#include "platform/system/CodeSignValidator.h"

#include <filesystem>
#include <string>

namespace openvpnhelper {

// The daemon's start-up: ends a leftover OpenVPN of an earlier run, opens the
// listening socket and serves until it is told to stop (SIGTERM or SIGINT).
class OpenVPNHelper {
public:
    struct Options {
        std::filesystem::path socketPath;
        std::filesystem::path runtimeFolder;
        HelperConfiguration configuration;
        // The group the application program is installed set-group-id to: members are
        // served only through a process that carries it (the packages' group by default).
        std::string programGroup = platform::CodeSignValidator::programGroupName;
    };

    OpenVPNHelper(const std::string& helperMachServiceName, const std::string& appName, const std::string& appBundleIdentifier,
                  Options options);
    // Serves until a stop signal; returns the exit status.
    int run();

private:
    Options options_;
};

} // namespace openvpnhelper
