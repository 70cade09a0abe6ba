#pragma once

#include "HelperConfiguration.h"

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
        // The application's program: members are served only through it.
        std::filesystem::path appProgram;
    };

    OpenVPNHelper(const std::string& helperMachServiceName, const std::string& appName, const std::string& appBundleIdentifier,
                  Options options);
    // Serves until a stop signal; returns the exit status.
    int run();

private:
    Options options_;
};

} // namespace openvpnhelper
