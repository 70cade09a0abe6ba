#pragma once

#include "FerrowaveEngine/IpAddress.h"
#include "FerrowaveEngine/IpNetwork.h"
#include "FerrowaveEngine/ProviderConfiguration.h"
#include "FerrowaveEngine/WireGuardKey.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ferrowave::engine {

// One tunnel's settings, checked: every key decodes to 32 bytes, every address, port and
// CIDR block is well formed. Built only through fromProvider(), which refuses anything
// else with EngineError(invalidConfiguration) naming the member at fault (never its value
// when the value is a key).
class EngineConfiguration {
public:
    static EngineConfiguration fromProvider(const ProviderConfiguration& provider);

    const WireGuardKey& privateKey() const { return privateKey_; }
    const WireGuardKey& gatewayPublicKey() const { return gatewayPublicKey_; }
    const IpAddress& gatewayAddress() const { return gatewayAddress_; }
    uint16_t gatewayPort() const { return gatewayPort_; }
    // The client's address inside the tunnel, with its prefix length.
    const IpNetwork& localAddress() const { return localAddress_; }
    const std::vector<IpAddress>& dnsServers() const { return dnsServers_; }
    const std::vector<IpNetwork>& tunnelCidrs() const { return tunnelCidrs_; }
    const std::vector<IpNetwork>& allowedIps() const { return allowedIps_; }
    int persistentKeepalive() const { return persistentKeepalive_; }
    bool includeAllNetworks() const { return includeAllNetworks_; }
    bool excludeLocalNetworks() const { return excludeLocalNetworks_; }

    // All traffic goes into the tunnel: the include-all switch, or a default route among
    // the tunnel CIDR blocks (what the SDK writes when the gateway gives no blocks).
    bool routesAllTraffic() const;
    // Local networks stay outside a full tunnel unless include-all asks for them too.
    bool keepsLocalNetworksOutside() const;
    // "198.18.12.1:51820", "[fd00::1]:51820".
    std::string endpointText() const;

private:
    EngineConfiguration() = default;

    WireGuardKey privateKey_;
    WireGuardKey gatewayPublicKey_;
    IpAddress gatewayAddress_;
    uint16_t gatewayPort_ = 0;
    IpNetwork localAddress_;
    std::vector<IpAddress> dnsServers_;
    std::vector<IpNetwork> tunnelCidrs_;
    std::vector<IpNetwork> allowedIps_;
    int persistentKeepalive_ = 0;
    bool includeAllNetworks_ = false;
    bool excludeLocalNetworks_ = false;
};

} // namespace ferrowave::engine
