#include "OpenVPNHelperSDK/DaemonHelperInstaller.h"

#include "OpenVPNHelperSDK/HelperPaths.h"

namespace openvpnhelper {

DaemonHelperInstaller::Options DaemonHelperInstaller::defaultOptions() {
    Options o;
    o.unitName = "velmora-openvpn-helper.service";
    o.daemonProgram = HelperPaths::helperProgram;
    o.socketPath = HelperPaths::socket;
    o.logTag = "[VPN][OpenVPNHelperSDK][VPNManager] ";
    return o;
}

} // namespace openvpnhelper
