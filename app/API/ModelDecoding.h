#pragma once

// Decoding of the service's JSON into organization settings, which have no decoding of
// their own. Include this wherever a request is typed with OrganizationSetting.

#include "Auth/AuthMethod.h"
#include "Auth/B2BUser.h"
#include "Sync/OrganizationSetting.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace velmora::modeldecoding {

// Text of a setting value; numbers and flags read as their JSON text.
std::optional<std::string> settingValue(const nlohmann::json& object, const char* key);
OrganizationSetting organizationSetting(const nlohmann::json& object);
// Requires "identifier" (text) and "show_tos" (flag).
B2BUser b2bUser(const nlohmann::json& object);

} // namespace velmora::modeldecoding

namespace clientapi::decoding {

template <>
inline velmora::OrganizationSetting value<velmora::OrganizationSetting>(const nlohmann::json& json) {
    return velmora::modeldecoding::organizationSetting(json);
}

} // namespace clientapi::decoding
