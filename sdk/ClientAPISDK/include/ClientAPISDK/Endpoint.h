#pragma once

#include "ClientAPISDK/EndpointProtocol.h"
#include "ClientAPISDK/ServerProtocol.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace clientapi {

// The SDK's own REST calls. Every case uses JSON parameter encoding and adds no headers.
class Endpoint : public EndpointProtocol {
public:
    // `register` is a reserved word in C++, so that case is spelled register_.
    enum class Case {
        login, register_, tokenRenew, ipInsights, changePassword,
        recommendedServers, serverBundles, userServices, servicesCredentials, currentUser,
    };

    // POST "/v1/tokens": "username", "password", and "renew_expires_at" with a duration.
    static std::shared_ptr<Endpoint> login(std::string username, std::string password,
                                           std::optional<double> tokenDuration);
    // POST "/v1/users": "username", "password".
    static std::shared_ptr<Endpoint> registerUser(std::string username, std::string password);
    // POST "/v1/tokens/renew": "renew_token", and "renew_expires_at" with a duration.
    static std::shared_ptr<Endpoint> tokenRenew(std::string renewToken, std::optional<double> tokenDuration);
    // GET "/v1/users/current/insights": "ip" when an address is given.
    static std::shared_ptr<Endpoint> ipInsights(std::optional<std::string> ip);
    // PUT "/v1/users/current": "password".
    static std::shared_ptr<Endpoint> changePassword(std::string newPassword);
    // GET ".../servers/bundles/recommendations": "filters[technology.identifier]" with protocols.
    static std::shared_ptr<Endpoint> recommendedServers(std::optional<std::vector<ServerProtocol>> protocols);
    static std::shared_ptr<Endpoint> serverBundles();
    static std::shared_ptr<Endpoint> userServices();
    static std::shared_ptr<Endpoint> servicesCredentials();
    static std::shared_ptr<Endpoint> currentUser();

    Case kind() const { return kind_; }
    // True for login and register.
    bool isAuthenticationEndpoint() const;

    std::string path() const override;
    std::optional<Parameters> parameters() const override;
    HTTPMethod method() const override;

    explicit Endpoint(Case kind) : kind_(kind) {}

private:
    Case kind_;
    std::string username_;
    std::string password_;
    std::string renewToken_;
    std::optional<double> tokenDuration_;
    std::optional<std::string> ip_;
    std::optional<std::vector<ServerProtocol>> protocols_;
};

} // namespace clientapi
