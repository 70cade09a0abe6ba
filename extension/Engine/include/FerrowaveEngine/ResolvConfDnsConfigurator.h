#pragma once

#include "FerrowaveEngine/DnsConfigurator.h"

#include <filesystem>
#include <string>

namespace ferrowave::engine {

// Where systemd-resolved does not run: the tunnel's servers become the resolver file's
// (/etc/resolv.conf, rewritten in place, as the OpenVPN DNS tool does), and the file comes
// back byte for byte afterwards. The original is kept once in the same backup file the DNS
// tool keeps it in, so that whichever tunnel goes down last gives back the file from before
// the first, never another tunnel's. Without it, a member's lookups would go on to the LAN's
// resolver, around the tunnel (and into the kill switch's DNS block).
class ResolvConfDnsConfigurator final : public DnsConfigurator {
public:
    struct Paths {
        std::filesystem::path resolvConf;
        std::filesystem::path backup;
    };
    // /etc/resolv.conf and /var/lib/<bundle identifier>/resolv.conf.backup; under
    // VELMORA_HOME (tests) both live there and the machine's file is left alone.
    static Paths defaultPaths();

    explicit ResolvConfDnsConfigurator(Paths paths = defaultPaths());

    // Keeps the resolver file aside, synced, unless a copy is kept already.
    void prepare(const Settings& settings) override;
    void apply(const Settings& settings) override;
    void restore() override;

    static std::string render(const std::vector<IpAddress>& servers);

private:
    Paths paths_;
    bool prepared_ = false;
    bool keptNow_ = false; // the copy kept aside is this configurator's, made by prepare()
    bool applied_ = false;
};

} // namespace ferrowave::engine
