#include "Sync/DataUpdateIdentifier.h"

#include "Core/EnumTexts.h"

namespace velmora {

namespace {
const EnumTexts<DataUpdateIdentifier, 11>& texts() {
    static const EnumTexts<DataUpdateIdentifier, 11> table({
        "servers",
        "userServices",
        "twoFactorAuthMethods",
        "organizationSettings",
        "threatBlockDNSServers",
        "smartAccessName",
        "userServicesCredentials",
        "customDNS",
        "dspRulesSet",
        "appVersionCheck",
        "userLocation",
    });
    return table;
}
} // namespace

const std::string& rawValue(DataUpdateIdentifier identifier) { return texts().text(identifier); }

std::optional<DataUpdateIdentifier> dataUpdateIdentifier(std::string_view raw) { return texts().value(std::string(raw)); }

} // namespace velmora
