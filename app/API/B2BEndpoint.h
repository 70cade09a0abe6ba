#pragma once

#include "ClientAPISDK/EndpointProtocol.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The application's general REST calls. Each case is made by its factory; the five
// properties are pure functions of the case, except that the smart-access paths read the
// device identifier each time they are asked.
class B2BEndpoint : public clientapi::EndpointProtocol {
public:
    enum class Case {
        authenticationMethods,
        login,
        loginConfig,
        exchangeToken,
        refreshTokens,
        mqttOptIn,
        serverBundles,
        tallyra,
        smartAccessName,
        uploadFerrowavePublicKey,
        initialDeviceSettings,
        updateDeviceSetting,
        openConnectionLocation,
        organizationSettings,
        threatBlockDNSServers,
        getSmartAccessName,
        deleteSmartAccessName,
        deleteTokens,
        customDNS,
        appVersionStatus,
    };

    using Ptr = std::shared_ptr<const B2BEndpoint>;

    static Ptr authenticationMethods(std::string organizationId);
    static Ptr login(std::string organizationId, std::string username, std::string password);
    static Ptr loginConfig(std::string organization, std::string method, std::string challenge);
    static Ptr exchangeToken(std::string exchangeToken, std::string verifier);
    static Ptr refreshTokens(std::string refreshToken);
    static Ptr mqttOptIn(std::string clientId);
    static Ptr serverBundles(std::optional<double> lat, std::optional<double> lon);
    static Ptr tallyra(clientapi::Parameters params);
    static Ptr smartAccessName(std::string deviceName);
    static Ptr uploadFerrowavePublicKey(std::string publicKey);
    static Ptr initialDeviceSettings(std::optional<clientapi::Parameters> payload);
    static Ptr updateDeviceSetting(std::string identifier, std::optional<clientapi::Parameters> payload);
    static Ptr openConnectionLocation(std::string privateIp, std::string serverIp, std::string serverProtocol);
    static Ptr organizationSettings();
    static Ptr threatBlockDNSServers();
    static Ptr getSmartAccessName();
    static Ptr deleteSmartAccessName();
    static Ptr deleteTokens();
    static Ptr customDNS();
    static Ptr appVersionStatus();

    Case kind() const { return kind_; }

    std::string path() const override;
    std::optional<clientapi::HeaderDictionary> headers() const override;
    std::optional<clientapi::Parameters> parameters() const override;
    clientapi::HTTPMethod method() const override;
    bool usesJSONEncoding() const override;

    // The device identifier of paths and reports: the serial number, else the stored
    // generated identifier.
    static std::string deviceIdentifier();

private:
    B2BEndpoint(Case kind, std::optional<clientapi::Parameters> parameters, std::string pathArgument = {});

    Case kind_;
    std::optional<clientapi::Parameters> parameters_;
    std::string pathArgument_;
};

// A value placed in a URL path: every byte outside the unreserved set is percent-escaped,
// so "/", "?" and "#" never change the path's shape.
std::string percentEscapedPathSegment(const std::string& value);

} // namespace velmora
