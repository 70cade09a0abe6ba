#pragma once

// Decoding of the service's JSON into the application's own models, which carry no
// decoding of their own. Include this wherever a request is typed with one of them.

#include "Models/AuthMethod.h"
#include "Models/B2BUser.h"
#include "Core/AppVersionCheck.h"
#include "Models/CustomDNSServer.h"
#include "Models/OrganizationSetting.h"
#include "Models/SmartAccessDeviceName.h"
#include "Models/ThreatBlockDNSServer.h"
#include "Models/TwoFactorAuthMethod.h"
#include "Models/UserLocation.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace velmora::modeldecoding {

// A setting's "value" as text: a JSON flag as "true"/"false", a text unchanged, an integer
// as its decimal text; anything else (missing, null, a fraction, an array, an object)
// leaves it absent without failing the record.
std::optional<std::string> settingValue(const nlohmann::json& object);
// Requires a text "identifier"; "type", "group" and "description" are optional texts.
OrganizationSetting organizationSetting(const nlohmann::json& object);
// Requires "identifier" (text) and "show_tos" (flag).
B2BUser b2bUser(const nlohmann::json& object);
// Requires a text "ip_address".
ThreatBlockDNSServer threatBlockDNSServer(const nlohmann::json& object);
// Requires the texts "hostname" and "custom_dns".
CustomDNSServer customDNSServer(const nlohmann::json& object);
// Requires the texts "smart_access_name" and "smart_access_fqdn".
SmartAccessDeviceName smartAccessDeviceName(const nlohmann::json& object);
// "method" optional text (absent, null or unknown words give unknown), "enabled" a
// required flag, "configuration" an optional object with an optional text "phone_no".
TwoFactorAuthMethod twoFactorAuthMethod(const nlohmann::json& object);
// "status" required, exactly "supported", "warning" or "critical"; "supported_version" optional text.
AppVersionCheck appVersionCheck(const nlohmann::json& object);
// "country" and "country_code" optional texts, then "latitude" and "longitude" optional numbers.
UserLocation userLocation(const nlohmann::json& object);

} // namespace velmora::modeldecoding

namespace clientapi::decoding {

template <>
inline velmora::OrganizationSetting value<velmora::OrganizationSetting>(const nlohmann::json& json) {
    return velmora::modeldecoding::organizationSetting(json);
}
template <>
inline velmora::ThreatBlockDNSServer value<velmora::ThreatBlockDNSServer>(const nlohmann::json& json) {
    return velmora::modeldecoding::threatBlockDNSServer(json);
}
template <>
inline velmora::CustomDNSServer value<velmora::CustomDNSServer>(const nlohmann::json& json) {
    return velmora::modeldecoding::customDNSServer(json);
}
template <>
inline velmora::SmartAccessDeviceName value<velmora::SmartAccessDeviceName>(const nlohmann::json& json) {
    return velmora::modeldecoding::smartAccessDeviceName(json);
}
template <>
inline velmora::TwoFactorAuthMethod value<velmora::TwoFactorAuthMethod>(const nlohmann::json& json) {
    return velmora::modeldecoding::twoFactorAuthMethod(json);
}
template <>
inline velmora::AppVersionCheck value<velmora::AppVersionCheck>(const nlohmann::json& json) {
    return velmora::modeldecoding::appVersionCheck(json);
}

template <>
inline velmora::UserLocation value<velmora::UserLocation>(const nlohmann::json& json) {
    return velmora::modeldecoding::userLocation(json);
}

} // namespace clientapi::decoding
