/*
 * Turns the command line and environment into one command and carries it out. A set passes through
 * three stages: the feeder publishes the present state, DnsService backs it up and writes the
 * tunnel's settings, and the bridge carries the result to the system resolver. A restore skips the
 * feeder. The stages pass their data through the shared store, so their order matters.
 */
#include "OpenVPNHelperDNSManagerSDK/OpenVPNHelperDNSManager.h"

#include <string_view>

namespace dnsmanager {

OpenVPNHelperDNSManager::OpenVPNHelperDNSManager(DnsService service, std::shared_ptr<NetworkStateFeeder> feeder,
                                                 std::shared_ptr<ResolverBridge> bridge)
    : dnsService(std::move(service)), feeder_(std::move(feeder)), bridge_(std::move(bridge)) {}

// Only a production store gets a feeder and a bridge. Otherwise both pointers stay null, run skips
// those stages, and just the store entries change.
OpenVPNHelperDNSManager OpenVPNHelperDNSManager::makeDefault() {
    auto store = platform::DynamicStore::create(toolIdentifier);
    DnsService service(toolIdentifier, DnsManager(store));
    if (!store->options().production) {
        return OpenVPNHelperDNSManager(std::move(service));
    }
    auto bridge = std::make_shared<ResolverBridge>(toolIdentifier, store, ResolverBridge::defaultOptions());
    auto feeder = std::make_shared<NetworkStateFeeder>(toolIdentifier, store, bridge);
    return OpenVPNHelperDNSManager(std::move(service), std::move(feeder), std::move(bridge));
}

// Only parses and changes nothing outside the result. A missing or unknown verb returns the
// Command with its defaults, and a restore returns before the environment is looked at.
OpenVPNHelperDNSManager::Command OpenVPNHelperDNSManager::command(const std::vector<std::string>& arguments,
                                                                  const Environment& environment) {
    Command result;
    if (arguments.size() < 2) {
        return result;
    }
    if (arguments[1] == "restore") {
        result.kind = Command::Kind::restore;
        return result;
    }
    if (arguments[1] != "set") {
        return result;
    }
    result.kind = Command::Kind::set;
    for (const auto& [name, value] : environment) {
        if (name == "dev" && !value.empty()) result.tunnelInterface = value;
    }
    // A "dns=" argument is the whole argument: its value is split at "," and every piece
    // is one whole value (checked as an address before use), never a prefix of one.
    static constexpr std::string_view prefix = "dns=";
    for (size_t i = 2; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (!argument.starts_with(prefix)) {
            continue;
        }
        // The last "dns=" argument decides, even with an empty list.
        result.dnsServers.clear();
        const std::string_view list = argument.substr(prefix.size());
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string_view::npos) comma = list.size();
            if (comma > start) {
                result.dnsServers.emplace_back(list.substr(start, comma - start));
            }
            start = comma + 1;
        }
    }
    // The environment's options are a fallback: they count when no "dns=" argument was given or
    // the last one held no value.
    if (result.dnsServers.empty()) {
        result.dnsServers = ForeignOptionParser::dnsServers(environment);
    }
    return result;
}

void OpenVPNHelperDNSManager::run(const std::vector<std::string>& arguments, const Environment& environment) {
    auto what = command(arguments, environment);
    switch (what.kind) {
    case Command::Kind::none:
        return;
    case Command::Kind::restore:
        dnsService.restore();
        break;
    case Command::Kind::set:
        // Checked before the feeder runs, so a set without one valid address leaves the store and
        // the resolver as they were.
        if (DnsService::validServers(what.dnsServers).empty()) {
            return;
        }
        if (feeder_) {
            feeder_->publish();
        }
        dnsService.set(what.dnsServers);
        break;
    }
    // Must come last: the bridge decides between applying and reverting by the global dictionary
    // that the step above has just written.
    if (bridge_) {
        bridge_->apply(what.tunnelInterface);
    }
}

} // namespace dnsmanager
