#include "UI/Screens/Main/Logic/GatewayLists.h"

#include "ClientAPISDK/ServerProtocol.h"

#include <algorithm>

namespace velmora {

namespace {

bool hasAddresses(const clientapi::Technology& technology) { return technology.ips && !technology.ips->empty(); }

bool offersProtocol(const clientapi::ServerBundle& bundle, const std::optional<clientapi::ServerProtocol>& preferred) {
    if (!bundle.technologies) return false;
    if (!preferred) {
        static const std::vector<std::string> automatic{"ferrowave", "ikev2_ipsec", "openvpn_udp", "openvpn_tcp"};
        return std::any_of(bundle.technologies->begin(), bundle.technologies->end(), [](const auto& technology) {
            return technology.identifier &&
                   std::find(automatic.begin(), automatic.end(), *technology.identifier) != automatic.end() &&
                   hasAddresses(technology);
        });
    }
    const std::string wanted = clientapi::rawValue(*preferred);
    for (const auto& technology : *bundle.technologies) {
        if (technology.identifier == wanted) return hasAddresses(technology);
    }
    return false;
}

} // namespace

std::vector<clientapi::ServerBundle> pinnedServerBundles(const ServersRepository& serversRepository) {
    const auto& settingsRepository = *serversRepository.userSettingsRepository;
    const auto pins = settingsRepository.currentSettings().pinnedServerBundles;
    auto pinOf = [&pins](const clientapi::ServerBundle& bundle) -> const PinnedServerBundle* {
        if (!bundle.identifier) return nullptr;
        for (const auto& pin : pins) {
            if (pin.identifier == *bundle.identifier) return &pin;
        }
        return nullptr;
    };

    std::vector<clientapi::ServerBundle> pinned;
    for (auto& bundle : serversRepository.storage->sharedCountryBundles()) {
        if (pinOf(bundle)) pinned.push_back(std::move(bundle));
    }

    // The settings are read again: the protocol may have changed since the pins were read.
    const auto preferred = settingsRepository.currentSettings().preferredProtocol;
    std::erase_if(pinned, [&](const clientapi::ServerBundle& bundle) { return !offersProtocol(bundle, preferred); });

    std::stable_sort(pinned.begin(), pinned.end(), [&](const auto& x, const auto& y) {
        const auto* px = pinOf(x);
        const auto* py = pinOf(y);
        return px && (!py || px->order < py->order);
    });
    return pinned;
}

} // namespace velmora
