#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// The kinds of organization data that are kept fresh, one refresh manager each. The raw
// value names the manager's queues, its log lines and its stamp key in the user defaults.
enum class DataUpdateIdentifier {
    servers,
    userServices,
    twoFactorAuthMethods,
    organizationSettings,
    threatBlockDNSServers,
    smartAccessName,
    userServicesCredentials,
    customDNS,
    dspRulesSet,
    appVersionCheck,
    userLocation,
};

const std::string& rawValue(DataUpdateIdentifier identifier);
// Exactly the eleven raw values; anything else gives none.
std::optional<DataUpdateIdentifier> dataUpdateIdentifier(std::string_view rawValue);

} // namespace velmora
