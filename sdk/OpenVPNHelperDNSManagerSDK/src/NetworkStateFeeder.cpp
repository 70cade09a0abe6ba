/*
 * Writes the machine's current primary service and resolver settings into the store as the
 * dictionaries DnsService reads. It has to run before DnsService::set, which looks up the primary
 * service there and backs up the DNS entries published here.
 */
#include "OpenVPNHelperDNSManagerSDK/NetworkStateFeeder.h"

#include <platform/network/NetworkSnapshot.h>

namespace dnsmanager {

// An empty snapshot function selects the live network reader; passing one replaces that source.
NetworkStateFeeder::NetworkStateFeeder(std::string identifier, std::shared_ptr<platform::DynamicStore> store,
                                       std::shared_ptr<const ResolverBridge> resolver, SnapshotSource snapshot)
    : identifier_(std::move(identifier)), store_(std::move(store)), resolver_(std::move(resolver)),
      snapshot_(snapshot ? std::move(snapshot) : SnapshotSource([] { return platform::NetworkSnapshot::read(); })) {}

bool NetworkStateFeeder::publish() {
    std::optional<nlohmann::json> primary;
    try {
        primary = snapshot_().primaryService();
    } catch (const std::exception&) {
        return false;
    }
    std::optional<std::string> service;
    if (primary) service = (*primary)["PrimaryService"].get<std::string>();
    try {
        if (primary) {
            store_->setValue("State:/Network/Global/IPv4", *primary);
        } else {
            // Without a primary service the old entry must go, or set would act on a service that
            // is no longer primary.
            store_->removeValue("State:/Network/Global/IPv4");
        }

        // This record exists from a set until its restore. While it does, the DNS entries belong
        // to the tunnel and are left alone; only the IPv4 entry above is refreshed.
        if (store_->copyValue("State:/Network/" + identifier_)) {
            return true;
        }
        auto config = resolver_->systemConfig();
        // ServerAddresses is written even when the list is empty, while the other two keys appear
        // only when they have a value.
        nlohmann::json dns{{"ServerAddresses", config.servers}};
        if (!config.searchDomains.empty()) {
            dns["SearchDomains"] = config.searchDomains;
        }
        if (config.domainName) {
            dns["DomainName"] = *config.domainName;
        }
        if (service) {
            store_->setValue("State:/Network/Service/" + *service + "/DNS", dns);
        }
        // Also without a primary service: the set backs this up, and the restore brings it back.
        store_->setValue("State:/Network/Global/DNS", dns);
        return true;
    } catch (const platform::DynamicStoreError&) {
        return false;
    }
}

} // namespace dnsmanager
