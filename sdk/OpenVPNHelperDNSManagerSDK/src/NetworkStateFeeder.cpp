#include "OpenVPNHelperDNSManagerSDK/NetworkStateFeeder.h"

#include <arpa/inet.h>
#include <fstream>
#include <limits>
#include <sstream>

namespace dnsmanager {

NetworkStateFeeder::NetworkStateFeeder(std::string identifier, std::shared_ptr<platform::DynamicStore> store,
                                       std::shared_ptr<const ResolverBridge> resolver, std::filesystem::path routeTable)
    : identifier_(std::move(identifier)), store_(std::move(store)), resolver_(std::move(resolver)),
      routeTable_(std::move(routeTable)) {}

std::optional<NetworkStateFeeder::DefaultRoute> NetworkStateFeeder::defaultRoute(const std::string& routeTable) {
    constexpr unsigned long kRouteUp = 0x1;
    std::optional<DefaultRoute> best;
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    std::istringstream lines(routeTable);
    std::string line;
    std::getline(lines, line); // column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> interface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) {
            continue;
        }
        try {
            if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0 ||
                (std::stoul(flags, nullptr, 16) & kRouteUp) == 0) {
                continue;
            }
            unsigned long routeMetric = std::stoul(metric);
            if (best && routeMetric >= bestMetric) {
                continue;
            }
            // The table holds addresses as host-order hex of network-order bytes.
            in_addr address{};
            address.s_addr = static_cast<in_addr_t>(std::stoul(gateway, nullptr, 16));
            char text[INET_ADDRSTRLEN] = {};
            DefaultRoute route{interface, std::nullopt};
            if (address.s_addr != 0 && ::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) {
                route.router = text;
            }
            best = route;
            bestMetric = routeMetric;
        } catch (const std::exception&) {
            continue;
        }
    }
    return best;
}

bool NetworkStateFeeder::publish() {
    std::ifstream in(routeTable_);
    std::stringstream table;
    table << in.rdbuf();
    auto route = defaultRoute(table.str());
    try {
        if (route) {
            nlohmann::json ipv4{{"PrimaryService", route->interface}, {"PrimaryInterface", route->interface}};
            if (route->router) {
                ipv4["Router"] = *route->router;
            }
            store_->setValue("State:/Network/Global/IPv4", ipv4);
        } else {
            store_->removeValue("State:/Network/Global/IPv4");
        }

        if (store_->copyValue("State:/Network/" + identifier_)) {
            return true;
        }
        auto config = resolver_->systemConfig();
        nlohmann::json dns{{"ServerAddresses", config.servers}};
        if (!config.searchDomains.empty()) {
            dns["SearchDomains"] = config.searchDomains;
        }
        if (config.domainName) {
            dns["DomainName"] = *config.domainName;
        }
        if (route) {
            store_->setValue("State:/Network/Service/" + route->interface + "/DNS", dns);
        }
        // Also without a primary service: the set backs this up, and the restore brings it back.
        store_->setValue("State:/Network/Global/DNS", dns);
        return true;
    } catch (const platform::DynamicStoreError&) {
        return false;
    }
}

} // namespace dnsmanager
