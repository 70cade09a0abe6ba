#pragma once

#include <platform/concurrency/DispatchQueue.h>
#include <platform/network/DynamicStore.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dnsmanager {

// Makes the system resolver follow "State:/Network/Global/DNS". While that dictionary
// carries this tool's mark, the resolver uses its "ServerAddresses"; once the mark is
// gone (the tunnel's settings were restored), the resolver gets its own settings back.
//
// Where systemd-resolved runs, the servers go onto the primary interface's link over
// its D-Bus API (no child process) with the routing domain "~." so that every query
// uses them, and the link is reverted afterwards. Elsewhere /etc/resolv.conf is rewritten in place: its
// bytes are kept once in a backup file before the first rewrite and written back on
// restore, so a second set never takes the tunnel's own file for the original.
class ResolverBridge {
public:
    enum class Backend { automatic, resolvConf, systemdResolved };

    struct Options {
        std::filesystem::path resolvConf;
        std::filesystem::path stateFolder; // holds the resolv.conf backup and the touched link
        Backend backend = Backend::automatic;
        std::optional<std::string> busAddress; // systemd-resolved's bus; the system bus when unset
    };

    struct ResolverConfig {
        std::vector<std::string> servers;
        std::vector<std::string> searchDomains;
        std::optional<std::string> domainName;
    };

    // /etc/resolv.conf and /var/lib/<bundle identifier>; under VELMORA_HOME both live there.
    static Options defaultOptions();

    ResolverBridge(std::string identifier, std::shared_ptr<platform::DynamicStore> store, Options options);
    ~ResolverBridge();
    ResolverBridge(const ResolverBridge&) = delete;
    ResolverBridge& operator=(const ResolverBridge&) = delete;

    // Brings the resolver in line with the store now. Throws nothing; false when a step failed.
    // With systemd-resolved the tunnel's servers go onto the tunnel's own link when it is
    // named and exists: systemd-resolved sends a link's queries out of that link alone, so
    // servers put on the LAN's link would be asked through the LAN, around the tunnel.
    // Without a tunnel link they go onto the primary interface's link.
    bool apply(const std::optional<std::string>& tunnelInterface = std::nullopt);
    // Calls apply() on the queue whenever the global DNS key changes, until stopFollowing().
    // Stop following (or destroy the bridge) on that queue, so no apply() is running then.
    void follow(platform::QueuePtr queue);
    void stopFollowing();

    // The resolver's own settings, not the tunnel's: from the backup while one is held.
    ResolverConfig systemConfig() const;

    static ResolverConfig parseResolvConf(const std::string& text);
    static std::string renderResolvConf(const std::string& identifier, const std::vector<std::string>& servers);

    std::filesystem::path backupPath() const { return options_.stateFolder / "resolv.conf.backup"; }
    std::filesystem::path linkStatePath() const { return options_.stateFolder / "resolved.link"; }

private:
    Backend backend() const;
    bool applyResolvConf(const std::optional<std::vector<std::string>>& tunnelServers);
    bool applyResolved(const std::optional<std::vector<std::string>>& tunnelServers,
                       const std::optional<std::string>& tunnelInterface);
    std::optional<std::string> primaryInterface() const;

    std::string identifier_;
    std::shared_ptr<platform::DynamicStore> store_;
    Options options_;
    std::shared_ptr<platform::DynamicStore> follower_;
};

} // namespace dnsmanager
