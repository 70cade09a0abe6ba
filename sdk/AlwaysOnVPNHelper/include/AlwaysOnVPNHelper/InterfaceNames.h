#pragma once

#include <string>
#include <vector>

namespace alwayson {

// Which network interfaces count as VPN tunnels, whose traffic the kill switch passes.
class InterfaceNames {
public:
    // A kernel interface name as the firewall may quote it: 1 to 15 characters of
    // [A-Za-z0-9_.-]. Any other name is never a tunnel.
    static bool isValidName(const std::string& name);
    // True when the name is valid and begins with "tun", "utun", "ipsec", "tap", "ppp"
    // or "ferrowave" (the Ferrowave engine's interfaces). Only the beginning counts:
    // "tunnel0" is one.
    static bool isTunnelInterfaceName(const std::string& name);
    // The tunnel interfaces this machine has now, by name. Every tunnel that is up carries
    // a member's traffic, whichever of them holds the default route: a tunnel with the
    // organization's routes only, or a second member's, is one too.
    static std::vector<std::string> presentTunnelInterfaces();
};

} // namespace alwayson
