#pragma once

namespace velmora {

// The member's two tunnel-traffic options, read by the Ferrowave configuration.
class TunnelSettingsProvider {
public:
    virtual ~TunnelSettingsProvider() = default;
    virtual bool tunnelMostNetworkTraffic() const = 0;
    virtual bool tunnelLocalNetworkTraffic() const = 0;
};

} // namespace velmora
