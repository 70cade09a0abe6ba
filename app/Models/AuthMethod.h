#pragma once

#include "ClientAPISDK/JSONDecoding.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velmora {

// How an organization lets its members sign in.
enum class AuthMethod { google, office365, account, entraID, okta, oneLogin, jumpCloud, unknown };

// "google", "office365", "email_password", "azure_ad", "okta", "one_login", "jumpcloud", "unknown".
std::string rawValue(AuthMethod method);
std::optional<AuthMethod> authMethodFromRawValue(const std::string& raw);
// One element of the authentication-methods response: an object whose "method" names the
// method; anything else under "method" (missing, null, not a string, not a known name)
// gives unknown. Throws clientapi::DecodingError when the element is no object.
AuthMethod decodeAuthMethod(const nlohmann::json& element);

} // namespace velmora

// The authentication-methods response decodes its elements this way wherever it is decoded.
namespace clientapi::decoding {
template <>
velmora::AuthMethod value<velmora::AuthMethod>(const nlohmann::json& json);
} // namespace clientapi::decoding
