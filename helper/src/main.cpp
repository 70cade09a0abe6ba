// com.quillon.macos.crewvane.helper: the privileged OpenVPN helper daemon (runs as root).
//   --socket PATH    the listening socket (default: the installed location)
//   --runtime PATH   the root-only runtime folder
//   --config PATH    the helper's configuration file (allowed users and groups, programs)
//   --program-group NAME  the group the application program is installed set-group-id to:
//                    members are served only through a process that carries it as its
//                    effective group (default: the packages' group, velmora-program)
//   --log-stderr     also write the log lines to standard error
#include "CapabilityCheck.h"
#include "HelperConfiguration.h"
#include "HelperInfo.h"
#include "OpenVPNHelper.h"
#include "OpenVPNHelperSDK/HelperPaths.h"
#include "SystemLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace openvpnhelper;

int main(int argc, char** argv) {
    ::umask(077);
    OpenVPNHelper::Options options;
    options.socketPath = HelperPaths::socket;
    options.runtimeFolder = HelperPaths::helperRuntimeFolder;
    std::filesystem::path configFile = HelperPaths::helperConfiguration;
    bool logToStderr = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--socket") options.socketPath = value();
        else if (a == "--runtime") options.runtimeFolder = value();
        else if (a == "--config") configFile = value();
        else if (a == "--program-group") options.programGroup = value();
        else if (a == "--log-stderr") logToStderr = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    SystemLog::open(HelperInfo::label, logToStderr);
    if (::geteuid() != 0) {
        SystemLog::write("[DEBUG] The helper must run as root");
        return 1;
    }
    for (const auto& line : CapabilityCheck::missingLines(CapabilityCheck::effectiveSet())) SystemLog::write("[DEBUG] " + line);
    // OpenVPN and the DNS tool inherit the bound: what only the helper needs leaves it now.
    for (const auto& line : CapabilityCheck::keepFromChildren()) SystemLog::write("[DEBUG] " + line);
    try {
        options.configuration = HelperConfiguration::load(configFile);
    } catch (const std::exception& e) {
        SystemLog::write(std::string("[DEBUG] ") + e.what());
        return 1;
    }
    OpenVPNHelper helper(HelperInfo::label, HelperInfo::appName, HelperInfo::appBundleIdentifier, std::move(options));
    return helper.run();
}
