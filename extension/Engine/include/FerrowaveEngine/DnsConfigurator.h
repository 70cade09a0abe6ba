#pragma once

#include "FerrowaveEngine/IpAddress.h"

#include <memory>
#include <string>
#include <vector>

namespace ferrowave::engine {

// Gives the system the tunnel's DNS servers while it is up and takes them back after.
// The dynamic-store resolver bridge implements this; the engine ships a no-op one and a
// systemd-resolved one. Neither ever writes /etc/resolv.conf.
class DnsConfigurator {
public:
    struct Settings {
        std::string interfaceName;
        std::vector<IpAddress> servers;
        // All traffic goes through the tunnel, so its servers should answer every name.
        bool routesAllTraffic = false;
    };

    virtual ~DnsConfigurator() = default;
    // Throws EngineError(dnsSetupFailed) when the servers could not be applied.
    virtual void apply(const Settings& settings) = 0;
    // Takes back what apply() did; never throws.
    virtual void restore() = 0;

    // systemd-resolved when it runs here, otherwise the no-op one.
    static std::shared_ptr<DnsConfigurator> makeDefault();
};

} // namespace ferrowave::engine
