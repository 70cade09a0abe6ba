#include "API/B2BEndpoint.h"

#include "API/ServiceConstants.h"
#include "Core/DeviceHelper.h"

#include <cstdio>

namespace velmora {

using clientapi::HTTPMethod;
using clientapi::Parameters;

namespace {
constexpr const char* jsonContentType = "application/json";

std::string smartAccessPath() { return "/v1/devices/" + percentEscapedPathSegment(B2BEndpoint::deviceIdentifier()) + "/smartaccess"; }
} // namespace

std::string percentEscapedPathSegment(const std::string& value) {
    std::string out;
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

std::string B2BEndpoint::deviceIdentifier() {
    if (auto serial = DeviceHelper::serialNumber()) return *serial;
    return DeviceHelper::deviceIdentifier();
}

B2BEndpoint::B2BEndpoint(Case kind, std::optional<Parameters> parameters, std::string pathArgument)
    : kind_(kind), parameters_(std::move(parameters)), pathArgument_(std::move(pathArgument)) {}

#define VELMORA_MAKE(...) Ptr(new B2BEndpoint(__VA_ARGS__))

B2BEndpoint::Ptr B2BEndpoint::authenticationMethods(std::string organizationId) {
    return VELMORA_MAKE(Case::authenticationMethods, Parameters{{"organization", std::move(organizationId)}});
}
B2BEndpoint::Ptr B2BEndpoint::login(std::string organizationId, std::string username, std::string password) {
    return VELMORA_MAKE(Case::login, Parameters{{"organization", std::move(organizationId)},
                                                {"email", std::move(username)},
                                                {"password", std::move(password)}});
}
B2BEndpoint::Ptr B2BEndpoint::loginConfig(std::string organization, std::string method, std::string challenge) {
    return VELMORA_MAKE(Case::loginConfig, Parameters{{"organization_identifier", std::move(organization)},
                                                      {"method", std::move(method)},
                                                      {"platform", ServiceConstants::platformName},
                                                      {"target", ServiceConstants::signInTarget},
                                                      {"challenge", std::move(challenge)}});
}
B2BEndpoint::Ptr B2BEndpoint::exchangeToken(std::string exchangeToken, std::string verifier) {
    return VELMORA_MAKE(Case::exchangeToken,
                        Parameters{{"exchange_token", std::move(exchangeToken)}, {"verifier", std::move(verifier)}});
}
B2BEndpoint::Ptr B2BEndpoint::refreshTokens(std::string refreshToken) {
    return VELMORA_MAKE(Case::refreshTokens, Parameters{{ServiceConstants::renewTokenKey, std::move(refreshToken)}});
}
B2BEndpoint::Ptr B2BEndpoint::mqttOptIn(std::string clientId) {
    return VELMORA_MAKE(Case::mqttOptIn, Parameters{{ServiceConstants::pushClientIdKey, std::move(clientId)},
                                                    {"platform_id", ServiceConstants::pushPlatformId}});
}
B2BEndpoint::Ptr B2BEndpoint::serverBundles(std::optional<double> lat, std::optional<double> lon) {
    std::optional<Parameters> parameters;
    if (lat && lon) parameters = Parameters{{"lat", *lat}, {"lng", *lon}};
    return VELMORA_MAKE(Case::serverBundles, std::move(parameters));
}
B2BEndpoint::Ptr B2BEndpoint::tallyra(Parameters params) { return VELMORA_MAKE(Case::tallyra, std::move(params)); }
B2BEndpoint::Ptr B2BEndpoint::smartAccessName(std::string deviceName) {
    return VELMORA_MAKE(Case::smartAccessName, Parameters{{"smart_access_name", std::move(deviceName)}});
}
B2BEndpoint::Ptr B2BEndpoint::uploadFerrowavePublicKey(std::string publicKey) {
    return VELMORA_MAKE(Case::uploadFerrowavePublicKey, Parameters{{"key", std::move(publicKey)}});
}
B2BEndpoint::Ptr B2BEndpoint::initialDeviceSettings(std::optional<Parameters> payload) {
    return VELMORA_MAKE(Case::initialDeviceSettings, std::move(payload));
}
B2BEndpoint::Ptr B2BEndpoint::updateDeviceSetting(std::string identifier, std::optional<Parameters> payload) {
    return VELMORA_MAKE(Case::updateDeviceSetting, std::move(payload), std::move(identifier));
}
B2BEndpoint::Ptr B2BEndpoint::openConnectionLocation(std::string privateIp, std::string serverIp,
                                                     std::string serverProtocol) {
    return VELMORA_MAKE(Case::openConnectionLocation, Parameters{{ServiceConstants::serverAddressKey, std::move(serverIp)},
                                                                 {"private_ip", std::move(privateIp)},
                                                                 {"protocol", std::move(serverProtocol)}});
}
B2BEndpoint::Ptr B2BEndpoint::organizationSettings() { return VELMORA_MAKE(Case::organizationSettings, std::nullopt); }
B2BEndpoint::Ptr B2BEndpoint::threatBlockDNSServers() { return VELMORA_MAKE(Case::threatBlockDNSServers, std::nullopt); }
B2BEndpoint::Ptr B2BEndpoint::getSmartAccessName() { return VELMORA_MAKE(Case::getSmartAccessName, std::nullopt); }
B2BEndpoint::Ptr B2BEndpoint::deleteSmartAccessName() { return VELMORA_MAKE(Case::deleteSmartAccessName, std::nullopt); }
B2BEndpoint::Ptr B2BEndpoint::deleteTokens() { return VELMORA_MAKE(Case::deleteTokens, std::nullopt); }
B2BEndpoint::Ptr B2BEndpoint::customDNS() { return VELMORA_MAKE(Case::customDNS, std::nullopt); }
B2BEndpoint::Ptr B2BEndpoint::appVersionStatus() { return VELMORA_MAKE(Case::appVersionStatus, std::nullopt); }

#undef VELMORA_MAKE

std::string B2BEndpoint::path() const {
    switch (kind_) {
    case Case::authenticationMethods: return "/v1/authentication-methods";
    case Case::login: return "/v1/tokens";
    case Case::loginConfig: return "/v2/oauth";
    case Case::exchangeToken: return "/v2/oauth/exchange";
    case Case::refreshTokens: return "/v1/tokens/renew";
    case Case::mqttOptIn: return "/v1/notifications/tokens";
    case Case::serverBundles: return "/v1/users/current/servers/bundles";
    case Case::tallyra: return ServiceConstants::analyticsEventsPath;
    case Case::smartAccessName:
    case Case::getSmartAccessName:
    case Case::deleteSmartAccessName: return smartAccessPath();
    case Case::uploadFerrowavePublicKey: return "/v1/users/ferrowave-keys";
    case Case::initialDeviceSettings: return "/v1/device-settings";
    case Case::updateDeviceSetting: return "/v1/device-settings/" + percentEscapedPathSegment(pathArgument_);
    case Case::openConnectionLocation: return "/v1/open-connections/locations";
    case Case::organizationSettings: return "/v1/settings";
    case Case::threatBlockDNSServers: return "/v1/dns/wardmesh";
    case Case::deleteTokens: return "/v1/tokens";
    case Case::customDNS: return "/v1/custom-dns";
    case Case::appVersionStatus: return "/v1/app-versions/status";
    }
    return {};
}

std::optional<clientapi::HeaderDictionary> B2BEndpoint::headers() const {
    switch (kind_) {
    case Case::login:
    case Case::refreshTokens:
    case Case::mqttOptIn: return clientapi::HeaderDictionary{{"Content-Type", jsonContentType}};
    case Case::tallyra: return clientapi::HeaderDictionary{{"Content-Type", "application/x-www-form-urlencoded"}};
    default: return std::nullopt;
    }
}

std::optional<Parameters> B2BEndpoint::parameters() const { return parameters_; }

HTTPMethod B2BEndpoint::method() const {
    switch (kind_) {
    case Case::authenticationMethods:
    case Case::serverBundles:
    case Case::openConnectionLocation:
    case Case::organizationSettings:
    case Case::threatBlockDNSServers:
    case Case::getSmartAccessName:
    case Case::customDNS:
    case Case::appVersionStatus: return HTTPMethod::get;
    case Case::deleteSmartAccessName:
    case Case::deleteTokens: return HTTPMethod::delete_;
    case Case::updateDeviceSetting: return HTTPMethod::patch;
    default: return HTTPMethod::post;
    }
}

bool B2BEndpoint::usesJSONEncoding() const {
    switch (kind_) {
    case Case::login:
    case Case::loginConfig:
    case Case::exchangeToken:
    case Case::refreshTokens:
    case Case::mqttOptIn:
    case Case::uploadFerrowavePublicKey:
    case Case::initialDeviceSettings:
    case Case::updateDeviceSetting:
    case Case::openConnectionLocation: return true;
    default: return false;
    }
}

} // namespace velmora
