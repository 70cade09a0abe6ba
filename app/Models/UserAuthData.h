#pragma once

#include "ClientAPISDK/JSONDecoding.h"
#include "ClientAPISDK/JSONObject.h"

#include <optional>
#include <string>

namespace velmora {

// The API tokens a sign-in step produced: "token" (access) and "renew_token" (refresh),
// both optional.
class UserAuthData {
public:
    UserAuthData(std::optional<std::string> token = std::nullopt, std::optional<std::string> renewToken = std::nullopt)
        : token(std::move(token)), renewToken(std::move(renewToken)) {}
    template <clientapi::JSONValue J>
    explicit UserAuthData(const J& object)
        : token(clientapi::decoding::field<std::string>(object, "token")),
          renewToken(clientapi::decoding::field<std::string>(object, "renew_token")) {}

    std::optional<std::string> token;
    std::optional<std::string> renewToken;

    bool operator==(const UserAuthData&) const = default;
};

// The web sign-in address the service hands out for a PKCE challenge.
class LoginConfig {
public:
    LoginConfig() = default;
    template <clientapi::JSONValue J>
    explicit LoginConfig(const J& object) : redirectUrl(clientapi::decoding::field<std::string>(object, "redirect_url")) {}

    std::optional<std::string> redirectUrl;
};

} // namespace velmora
