#pragma once

#include "FerrowaveEngine/IpAddress.h"

#include <memory>
#include <string>
#include <vector>

namespace ferrowave::engine {

// Gives the system the tunnel's DNS servers while it is up and takes them back after: over
// systemd-resolved's API where it runs, else in the resolver file. Tests use a no-op one.
class DnsConfigurator {
public:
    struct Settings {
        std::string interfaceName;
        std::vector<IpAddress> servers;
        // All traffic goes through the tunnel, so its servers should answer every name.
        bool routesAllTraffic = false;
    };

    virtual ~DnsConfigurator() = default;
    // What apply() must have done first and that may go on, on another thread, while the
    // tunnel is being set up: the system's own settings kept aside. apply() does it itself when
    // it was not called; restore() takes it back when apply() never came. Throws as apply().
    virtual void prepare(const Settings& settings) { (void)settings; }
    // Throws EngineError(dnsSetupFailed) when the servers could not be applied.
    virtual void apply(const Settings& settings) = 0;
    // Takes back what prepare() and apply() did; never throws.
    virtual void restore() = 0;

    // systemd-resolved when it runs here, otherwise the resolver file.
    static std::shared_ptr<DnsConfigurator> makeDefault();
};

} // namespace ferrowave::engine
