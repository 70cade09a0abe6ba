#include "LocalDatabase/Stores/ServerBundleLists.h"

#include "ClientAPISDK/ServerProtocol.h"
#include "Models/ServerBundleQueries.h"

#include <algorithm>

namespace velmora::serverbundlelists {

std::vector<clientapi::ServerBundle> flattenNestedServerBundles(const std::vector<clientapi::ServerBundle>& bundles) {
    std::vector<clientapi::ServerBundle> children;
    for (const auto& bundle : bundles) {
        if (bundle.bundles) children.insert(children.end(), bundle.bundles->begin(), bundle.bundles->end());
    }
    return children;
}

std::vector<clientapi::ServerBundle>& filterBundleTechnologies(std::vector<clientapi::ServerBundle>& bundles) {
    for (auto& bundle : bundles) removeIKEv2Technologies(bundle);
    return bundles;
}

namespace {

const std::vector<std::string>& vpnTechnologyIdentifiers() {
    using clientapi::ServerProtocol;
    static const std::vector<std::string> identifiers = {
        clientapi::rawValue(ServerProtocol::ferrowave), clientapi::rawValue(ServerProtocol::ikev2),
        clientapi::rawValue(ServerProtocol::udp), clientapi::rawValue(ServerProtocol::tcp)};
    return identifiers;
}

} // namespace

std::vector<clientapi::ServerBundle> bundlesOfferingVPNTechnologies(const std::vector<clientapi::ServerBundle>& bundles) {
    std::vector<clientapi::ServerBundle> offering;
    std::copy_if(bundles.begin(), bundles.end(), std::back_inserter(offering), [](const clientapi::ServerBundle& bundle) {
        return bundleOffersAnyTechnology(bundle, vpnTechnologyIdentifiers());
    });
    return offering;
}

std::vector<clientapi::ServerBundle> bundlesOfferingVPNTechnologies(std::vector<clientapi::ServerBundle>&& bundles) {
    // In place: a catalogue of thousands of nested records is not copied to drop a few.
    std::erase_if(bundles, [](const clientapi::ServerBundle& bundle) {
        return !bundleOffersAnyTechnology(bundle, vpnTechnologyIdentifiers());
    });
    return std::move(bundles);
}

bool bundleOffersAnyTechnology(const clientapi::ServerBundle& bundle, const std::vector<std::string>& identifiers) {
    if (!bundle.technologies) return false;
    return std::any_of(bundle.technologies->begin(), bundle.technologies->end(), [&](const clientapi::Technology& t) {
        bool listed = t.identifier &&
                      std::find(identifiers.begin(), identifiers.end(), *t.identifier) != identifiers.end();
        return listed && t.ips && !t.ips->empty();
    });
}

} // namespace velmora::serverbundlelists
