/*
 * Sets a tunnel's DNS servers on its network interface through platform::ResolvedClient, and
 * chooses between this way and the resolv.conf one. apply() remembers the interface name and
 * restore() uses it to revert the link, then forgets it. Each call opens its own client.
 */
#include "FerrowaveEngine/ResolvedDnsConfigurator.h"

#include "FerrowaveEngine/EngineError.h"
#include "FerrowaveEngine/ResolvConfDnsConfigurator.h"

#include <platform/base/PlatformLog.h>
#include <platform/desktop/ResolvedClient.h>

#include <net/if.h>

namespace ferrowave::engine {

std::shared_ptr<DnsConfigurator> DnsConfigurator::makeDefault() {
    if (ResolvedDnsConfigurator::isAvailable()) {
        return std::make_shared<ResolvedDnsConfigurator>();
    }
    return std::make_shared<ResolvConfDnsConfigurator>();
}

ResolvedDnsConfigurator::ResolvedDnsConfigurator(std::optional<std::string> busAddress)
    : busAddress_(std::move(busAddress)) {}

bool ResolvedDnsConfigurator::isAvailable() { return platform::ResolvedClient::isRunning(); }

void ResolvedDnsConfigurator::apply(const Settings& settings) {
    if (settings.servers.empty()) {
        return;
    }
    const unsigned index = ::if_nametoindex(settings.interfaceName.c_str());
    if (index == 0) {
        throw EngineError(EngineErrorCode::dnsSetupFailed, "DNS: no interface " + settings.interfaceName);
    }
    // Recorded before the client is used, so that restore() in the catch block can find the link
    // to revert after a partial setup.
    interfaceName_ = settings.interfaceName;
    std::vector<std::string> servers;
    for (const auto& server : settings.servers) {
        servers.push_back(server.toString());
    }
    try {
        platform::ResolvedClient resolved(busAddress_);
        // Both calls set servers on the link; only a tunnel that routes all traffic asks for all
        // queries too.
        if (settings.routesAllTraffic) {
            resolved.routeAllQueries(static_cast<int>(index), servers);
        } else {
            resolved.setLinkDNS(static_cast<int>(index), servers);
        }
    } catch (const platform::ResolvedError& e) {
        // restore() logs a ResolvedError instead of passing it on, so the original failure is the
        // one reported below.
        restore();
        throw EngineError(EngineErrorCode::dnsSetupFailed, "DNS of " + settings.interfaceName + " not set: " + e.what());
    }
}

void ResolvedDnsConfigurator::restore() {
    if (interfaceName_.empty()) {
        return;
    }
    // A link that is gone has nothing left to revert.
    if (const unsigned index = ::if_nametoindex(interfaceName_.c_str()); index != 0) {
        try {
            platform::ResolvedClient(busAddress_).revertLink(static_cast<int>(index));
        } catch (const platform::ResolvedError& e) {
            platform::PlatformLog::info("Ferrowave: DNS of " + interfaceName_ + " not reverted: " + e.what());
        }
    }
    // Cleared even when the revert failed, so a second restore() does nothing.
    interfaceName_.clear();
}

} // namespace ferrowave::engine
