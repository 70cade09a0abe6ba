#include "API/TwoFactorEndpoint.h"

#include "API/B2BEndpoint.h"
#include "API/ServiceConstants.h"

namespace velmora {

using clientapi::Parameters;

TwoFactorEndpoint::Ptr TwoFactorEndpoint::methods(std::string token) {
    return Ptr(new TwoFactorEndpoint(Case::methods, std::move(token), std::nullopt, std::nullopt));
}
TwoFactorEndpoint::Ptr TwoFactorEndpoint::sendSMS(std::string token) {
    return Ptr(new TwoFactorEndpoint(Case::sendSMS, {}, std::nullopt, Parameters{{"2fa_token", std::move(token)}}));
}
TwoFactorEndpoint::Ptr TwoFactorEndpoint::verify(std::string token, std::string code, std::string method) {
    return Ptr(new TwoFactorEndpoint(
        Case::verify, {}, std::nullopt,
        Parameters{{"2fa_token", std::move(token)}, {"code", std::move(code)}, {"method", std::move(method)}}));
}
TwoFactorEndpoint::Ptr TwoFactorEndpoint::enableSMSMethod(std::optional<std::string> setupToken, std::string phoneNumber) {
    return Ptr(new TwoFactorEndpoint(Case::enableSMSMethod, {}, std::move(setupToken),
                                     Parameters{{"phone_no", std::move(phoneNumber)}}));
}
TwoFactorEndpoint::Ptr TwoFactorEndpoint::activationKey(std::optional<std::string> setupToken, std::string method) {
    return Ptr(new TwoFactorEndpoint(Case::activationKey, std::move(method), std::move(setupToken), std::nullopt));
}
TwoFactorEndpoint::Ptr TwoFactorEndpoint::activate(std::optional<std::string> setupToken, std::string method,
                                                   std::optional<std::string> token, std::string code) {
    Parameters parameters{{"code", std::move(code)}};
    if (token) parameters["token"] = std::move(*token);
    return Ptr(new TwoFactorEndpoint(Case::activate, std::move(method), std::move(setupToken), std::move(parameters)));
}
TwoFactorEndpoint::Ptr TwoFactorEndpoint::remove(std::string method) {
    return Ptr(new TwoFactorEndpoint(Case::remove, std::move(method), std::nullopt, std::nullopt));
}
TwoFactorEndpoint::Ptr TwoFactorEndpoint::userMethods() {
    return Ptr(new TwoFactorEndpoint(Case::userMethods, {}, std::nullopt, std::nullopt));
}

std::string TwoFactorEndpoint::path() const {
    switch (kind_) {
    case Case::methods: return "/v1/2fa/configuration/" + percentEscapedPathSegment(pathArgument_);
    case Case::sendSMS: return "/v1/2fa/sms";
    case Case::verify: return "/v1/tokens";
    case Case::enableSMSMethod: return "/v1/users/current/2fa/sms/verification";
    case Case::activationKey: return "/v1/users/current/2fa/" + percentEscapedPathSegment(pathArgument_) + "/token";
    case Case::activate:
    case Case::remove: return "/v1/users/current/2fa/" + percentEscapedPathSegment(pathArgument_);
    case Case::userMethods: return "/v1/users/current/2fa/configuration";
    }
    return {};
}

std::string TwoFactorEndpoint::loggedPath() const {
    if (kind_ == Case::methods) return "/v1/2fa/configuration/<token>";
    return path();
}

std::optional<clientapi::HeaderDictionary> TwoFactorEndpoint::headers() const {
    bool carriesSetupToken = kind_ == Case::enableSMSMethod || kind_ == Case::activationKey || kind_ == Case::activate;
    if (!carriesSetupToken || !setupToken_) return std::nullopt;
    return clientapi::HeaderDictionary{{ServiceConstants::twoFactorSetupRequestHeader, *setupToken_}};
}

clientapi::HTTPMethod TwoFactorEndpoint::method() const {
    switch (kind_) {
    case Case::methods:
    case Case::activationKey:
    case Case::userMethods: return clientapi::HTTPMethod::get;
    case Case::remove: return clientapi::HTTPMethod::delete_;
    default: return clientapi::HTTPMethod::post;
    }
}

} // namespace velmora
