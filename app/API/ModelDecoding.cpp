#include "API/ModelDecoding.h"

namespace velmora::modeldecoding {

using namespace clientapi::decoding;

std::optional<std::string> settingValue(const nlohmann::json& object, const char* key) {
    requireObject(object);
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    if (found->is_boolean() || found->is_number()) return found->dump();
    throw clientapi::DecodingError(std::string("unexpected value under ") + key);
}

OrganizationSetting organizationSetting(const nlohmann::json& object) {
    return OrganizationSetting(settingValue(object, "identifier"), settingValue(object, "type"),
                               settingValue(object, "group"), settingValue(object, "description"),
                               settingValue(object, "value"));
}

B2BUser b2bUser(const nlohmann::json& object) {
    auto identifier = field<std::string>(object, "identifier");
    auto showTermsOfService = field<bool>(object, "show_tos");
    if (!identifier || !showTermsOfService) throw clientapi::DecodingError("a member needs identifier and show_tos");
    return B2BUser(*identifier, field<std::string>(object, "name"), field<std::string>(object, "email"), std::nullopt,
                   std::nullopt, std::nullopt, *showTermsOfService);
}

} // namespace velmora::modeldecoding

namespace clientapi::decoding {
template <>
velmora::B2BUser value<velmora::B2BUser>(const nlohmann::json& json) {
    return velmora::modeldecoding::b2bUser(json);
}
} // namespace clientapi::decoding
