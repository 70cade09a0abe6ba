// com.quillon.macos.crewvane.ovpnDnsManager: openvpn's up and down script. It writes
// nothing to any stream or log and always ends with status 0.
#include <OpenVPNHelperDNSManagerSDK/OpenVPNHelperDNSManager.h>

#include <platform/base/PlatformLog.h>

#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    platform::PlatformLog::setHandler([](platform::PlatformLog::Level, const std::string&) {});
    try {
        std::vector<std::string> arguments(argv, argv + argc);
        auto environment = dnsmanager::environmentFrom(environ);
        auto manager = dnsmanager::OpenVPNHelperDNSManager::makeDefault();
        manager.run(arguments, environment);
    } catch (...) {
        // Nothing is reported: openvpn would treat a failing up script as a failed connection.
    }
    return 0;
}
