#pragma once

#include <optional>
#include <string>

namespace velmora {

// What the banner at the start of a process's log tells about the program and machine.
struct SystemInformation {
    std::optional<std::string> shortVersion;   // the bundle's "CFBundleShortVersionString"
    std::optional<std::string> buildVersion;   // the bundle's "CFBundleVersion"
    std::string model;                         // what the machine reports as its model
    std::string architecture;                  // e.g. "x86_64"
    long processorCores = 0;                   // processors online
    std::string osVersion;                     // Linux distribution and kernel version
    int screenWidth = 0;                       // points; 0 by 0 when there is no screen
    int screenHeight = 0;
    std::optional<std::string> computerName;   // the host name

    // The facts of this process and machine; the screen from the installed window metrics
    // (0 by 0 without them).
    static SystemInformation current();
};

// Eleven lines joined by line feeds: an empty first line, 45 hyphens, the version,
// model, architecture, cores, operating system, distribution, screen size, computer
// name, and 45 hyphens.
std::string systemInformationBanner(const SystemInformation& information);
std::string systemInformationBanner();

} // namespace velmora
