#pragma once

#include "API/LocalServiceSetting.h"

#include "OpenVPNHelperSDK/VPNConfigFile.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

// Why the local stand-in's gateway roots cannot be used.
class LocalGatewayRootsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The roots of the local stand-in's gateways (velmora-local's lab), as the local-service
// setting names them, in the forms the drivers hand on. Only the key material itself is
// kept: the certificate authority's certificates are decoded and encoded anew, and of the
// tls-auth file only the static key block, so nothing else of those files reaches a
// configuration that root runs.
struct LocalGatewayRoots {
    // The OpenVPN template's certificate authority and tls-auth key, in place of the
    // service's own.
    openvpnhelper::TemplateResources openVPN;
    // The IKEv2 gateways' root, PEM and DER.
    std::string ikev2RootPEM;
    std::vector<std::uint8_t> ikev2RootDER;

    // Reads and checks the three files; throws LocalGatewayRootsError with the reason.
    static LocalGatewayRoots load(const LocalServiceSetting::Lab& lab);

    // The PEM text of every certificate in the text, encoded anew; throws when there is none.
    static std::string certificatesOnly(const std::string& text);
    // The "OpenVPN Static key V1" block of the text, lines of hex only; throws when there is
    // no whole block.
    static std::string staticKeyOnly(const std::string& text);

    // Makes the IKEv2 tunnels and the gateway-identity check trust the lab's root
    // (for the whole process, in place of the installed root).
    void trustIKEv2Root() const;
};

} // namespace velmora
