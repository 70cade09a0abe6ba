#pragma once

#include "OpenVPNHelperDNSManagerSDK/ResolverBridge.h"

#include <platform/network/DynamicStore.h>
#include <platform/network/NetworkSnapshot.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dnsmanager {

// Publishes the machine's network state in the keys the DNS tool reads, the way the
// system's configuration agent does elsewhere: "State:/Network/Global/IPv4" names the
// interface of the IPv4 default route as the primary service (no key without such a
// route), computed from one rtnetlink reading by the same code as the always-on helper's
// network-state feeder, and that service's State DNS entry and the global DNS entry (also
// without a route) hold the system resolver's own settings. While the tool's record is in the store
// the DNS entries belong to the tunnel and are left alone.
class NetworkStateFeeder {
public:
    // One reading of the kernel's links, addresses and routes (tests hand in their own).
    using SnapshotSource = std::function<platform::NetworkSnapshot()>;

    NetworkStateFeeder(std::string identifier, std::shared_ptr<platform::DynamicStore> store,
                       std::shared_ptr<const ResolverBridge> resolver, SnapshotSource snapshot = nullptr);

    // Throws nothing; false when the state could not be read or the store refused a write.
    bool publish();

private:
    std::string identifier_;
    std::shared_ptr<platform::DynamicStore> store_;
    std::shared_ptr<const ResolverBridge> resolver_;
    SnapshotSource snapshot_;
};

} // namespace dnsmanager
