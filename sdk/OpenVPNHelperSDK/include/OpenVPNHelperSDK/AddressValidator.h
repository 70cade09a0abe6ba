#pragma once

#include <string>

namespace openvpnhelper {

// Checks of addresses that end up in OpenVPN's configuration or command line.
class AddressValidator {
public:
    // An IPv4 or IPv6 address in its usual text form.
    static bool isIpAddress(const std::string& text);
    // A gateway address: an IP address or a host name (letters, digits, hyphens and dots,
    // labels of 1 to 63 characters, at most 253 in all); never blanks or control characters.
    static bool isGatewayAddress(const std::string& text);
};

} // namespace openvpnhelper
