/*
 * Turns the provider dictionary of a tunnel profile into typed values. The tunnel document is
 * mandatory and its absence throws invalidConfiguration, while the two address lists are optional.
 */
#include "FerrowaveEngine/ProviderConfiguration.h"

#include "FerrowaveEngine/EngineError.h"

namespace ferrowave::engine {

ProviderConfiguration ProviderConfiguration::fromProtocol(const platform::NETunnelProviderProtocol& protocol) {
    if (!protocol.providerConfiguration) {
        throw EngineError(EngineErrorCode::invalidConfiguration,
                          "Ferrowave configuration refused: the profile has no provider configuration");
    }
    const auto& dictionary = *protocol.providerConfiguration;
    ProviderConfiguration values;
    const auto document = dictionary.find("configFileData");
    // get_if yields null when the entry holds another type, so a wrongly typed document is refused
    // just like a missing one.
    const auto* bytes = document == dictionary.end() ? nullptr : std::get_if<platform::NEProviderData>(&document->second);
    if (!bytes) {
        throw EngineError(EngineErrorCode::invalidConfiguration,
                          "Ferrowave configuration refused: the provider configuration has no tunnel document");
    }
    values.configFileData.assign(bytes->begin(), bytes->end());
    values.includeAllNetworks = protocol.includeAllNetworks;
    values.excludeLocalNetworks = protocol.excludeLocalNetworks;
    // Each key is paired with a pointer to the field it fills. An absent or wrongly typed list
    // raises no error and leaves that field as it was constructed.
    for (const auto& [key, slot] : {std::pair{"dnsServers", &values.dnsServers}, std::pair{"tunnelCidrs", &values.tunnelCidrs}}) {
        const auto entry = dictionary.find(key);
        if (entry != dictionary.end()) {
            if (const auto* list = std::get_if<std::vector<std::string>>(&entry->second)) {
                *slot = *list;
            }
        }
    }
    return values;
}

} // namespace ferrowave::engine
