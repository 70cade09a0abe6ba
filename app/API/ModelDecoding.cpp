#include "API/ModelDecoding.h"

namespace velmora::modeldecoding {

using namespace clientapi::decoding;

namespace {
std::string requiredText(const nlohmann::json& object, const char* key) {
    auto found = field<std::string>(object, key);
    if (!found) throw clientapi::DecodingError(std::string("missing ") + key);
    return *found;
}
} // namespace

std::optional<std::string> settingValue(const nlohmann::json& object) {
    requireObject(object);
    auto found = object.find("value");
    if (found == object.end()) return std::nullopt;
    if (found->is_boolean()) return found->get<bool>() ? "true" : "false";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number()) {
        try {
            return std::to_string(integer(*found));
        } catch (const clientapi::DecodingError&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

OrganizationSetting organizationSetting(const nlohmann::json& object) {
    return OrganizationSetting(requiredText(object, "identifier"), field<std::string>(object, "type"),
                               field<std::string>(object, "group"), field<std::string>(object, "description"),
                               settingValue(object));
}

B2BUser b2bUser(const nlohmann::json& object) {
    auto identifier = field<std::string>(object, "identifier");
    auto showTermsOfService = field<bool>(object, "show_tos");
    if (!identifier || !showTermsOfService) throw clientapi::DecodingError("a member needs identifier and show_tos");
    return B2BUser(*identifier, field<std::string>(object, "name"), field<std::string>(object, "email"), std::nullopt,
                   std::nullopt, std::nullopt, *showTermsOfService);
}

ThreatBlockDNSServer threatBlockDNSServer(const nlohmann::json& object) {
    return ThreatBlockDNSServer(requiredText(object, "ip_address"));
}

CustomDNSServer customDNSServer(const nlohmann::json& object) {
    return CustomDNSServer(requiredText(object, "hostname"), requiredText(object, "custom_dns"));
}

SmartAccessDeviceName smartAccessDeviceName(const nlohmann::json& object) {
    return SmartAccessDeviceName(requiredText(object, "smart_access_name"), requiredText(object, "smart_access_fqdn"));
}

TwoFactorAuthMethod twoFactorAuthMethod(const nlohmann::json& object) {
    using Method = TwoFactorAuthMethod::Method;
    auto word = field<std::string>(object, "method");
    Method method = word ? TwoFactorAuthMethod::methodFromRawValue(*word) : Method::unknown;
    auto enabled = field<bool>(object, "enabled");
    if (!enabled) throw clientapi::DecodingError("missing enabled");
    std::optional<TwoFactorAuthMethodConfig> config;
    auto found = object.find("configuration");
    if (found != object.end() && !found->is_null()) {
        requireObject(*found);
        config = TwoFactorAuthMethodConfig(field<std::string>(*found, "phone_no"));
    }
    return TwoFactorAuthMethod(method, *enabled, std::move(config));
}

AppVersionCheck appVersionCheck(const nlohmann::json& object) {
    auto status = requiredText(object, "status");
    AppVersionCheck check;
    if (status == "supported") {
        check.status = AppVersionCheck::Status::supported;
    } else if (status == "warning") {
        check.status = AppVersionCheck::Status::warning;
    } else if (status == "critical") {
        check.status = AppVersionCheck::Status::critical;
    } else {
        throw clientapi::DecodingError("unknown app version status");
    }
    check.supportedVersion = field<std::string>(object, "supported_version");
    return check;
}

UserLocation userLocation(const nlohmann::json& object) {
    auto country = field<std::string>(object, "country");
    auto countryCode = field<std::string>(object, "country_code");
    return UserLocation(field<double>(object, "latitude"), field<double>(object, "longitude"), std::move(country),
                        std::move(countryCode));
}

} // namespace velmora::modeldecoding

namespace clientapi::decoding {
template <>
velmora::B2BUser value<velmora::B2BUser>(const nlohmann::json& json) {
    return velmora::modeldecoding::b2bUser(json);
}
} // namespace clientapi::decoding
