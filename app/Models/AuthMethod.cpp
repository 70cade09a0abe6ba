#include "Models/AuthMethod.h"

#include "ClientAPISDK/JSONDecoding.h"

#include <array>
#include <utility>

namespace velmora {

namespace {
constexpr std::array<std::pair<AuthMethod, const char*>, 8> rawValues{{
    {AuthMethod::google, "google"},
    {AuthMethod::office365, "office365"},
    {AuthMethod::account, "email_password"},
    {AuthMethod::entraID, "azure_ad"},
    {AuthMethod::okta, "okta"},
    {AuthMethod::oneLogin, "one_login"},
    {AuthMethod::jumpCloud, "jumpcloud"},
    {AuthMethod::unknown, "unknown"},
}};
} // namespace

std::string rawValue(AuthMethod method) {
    for (const auto& [value, raw] : rawValues) {
        if (value == method) return raw;
    }
    return "unknown";
}

std::optional<AuthMethod> authMethodFromRawValue(const std::string& raw) {
    for (const auto& [value, text] : rawValues) {
        if (raw == text) return value;
    }
    return std::nullopt;
}

AuthMethod decodeAuthMethod(const nlohmann::json& element) {
    if (!element.is_object()) throw clientapi::DecodingError("an authentication method is an object");
    auto found = element.find("method");
    if (found == element.end() || !found->is_string()) return AuthMethod::unknown;
    return authMethodFromRawValue(found->get<std::string>()).value_or(AuthMethod::unknown);
}

} // namespace velmora

namespace clientapi::decoding {
template <>
velmora::AuthMethod value<velmora::AuthMethod>(const nlohmann::json& json) {
    return velmora::decodeAuthMethod(json);
}
} // namespace clientapi::decoding
