/*
 * Describes each API call as a case plus the values it needs, from which path(), method() and
 * parameters() derive the parts of the request. The factory functions fill just the fields that
 * their case reads. DataRequest::asURLRequest asks for these parts whenever it builds a request,
 * so an expiry time is worked out then and not when the endpoint is created.
 */
#include "ClientAPISDK/Endpoint.h"

#include "ClientAPISDK/ResponseDateFormatter.h"

#include "platform/concurrency/Clock.h"

#include <chrono>

namespace clientapi {

namespace {
// Turns a duration in seconds into a point in time counted from the shared clock: 3600 at 12:00
// gives the text for 13:00. The cast to WallTime's own tick drops any finer fraction.
std::string expiryText(double duration) {
    auto now = platform::Clock::shared()->now();
    auto later = now + std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::duration<double>(duration));
    return ResponseDateFormatter::shared().string(later);
}
} // namespace

// An absent tokenDuration leaves "renew_expires_at" out of the parameters.
std::shared_ptr<Endpoint> Endpoint::login(std::string username, std::string password, std::optional<double> tokenDuration) {
    auto endpoint = std::make_shared<Endpoint>(Case::login);
    endpoint->username_ = std::move(username);
    endpoint->password_ = std::move(password);
    endpoint->tokenDuration_ = tokenDuration;
    return endpoint;
}

std::shared_ptr<Endpoint> Endpoint::registerUser(std::string username, std::string password) {
    auto endpoint = std::make_shared<Endpoint>(Case::register_);
    endpoint->username_ = std::move(username);
    endpoint->password_ = std::move(password);
    return endpoint;
}

std::shared_ptr<Endpoint> Endpoint::tokenRenew(std::string renewToken, std::optional<double> tokenDuration) {
    auto endpoint = std::make_shared<Endpoint>(Case::tokenRenew);
    endpoint->renewToken_ = std::move(renewToken);
    endpoint->tokenDuration_ = tokenDuration;
    return endpoint;
}

std::shared_ptr<Endpoint> Endpoint::ipInsights(std::optional<std::string> ip) {
    auto endpoint = std::make_shared<Endpoint>(Case::ipInsights);
    endpoint->ip_ = std::move(ip);
    return endpoint;
}

// The new password goes into password_, the same field that login and registerUser fill.
std::shared_ptr<Endpoint> Endpoint::changePassword(std::string newPassword) {
    auto endpoint = std::make_shared<Endpoint>(Case::changePassword);
    endpoint->password_ = std::move(newPassword);
    return endpoint;
}

// An absent list and an empty one differ: the first gives no parameters, the second a filter with
// no entries.
std::shared_ptr<Endpoint> Endpoint::recommendedServers(std::optional<std::vector<ServerProtocol>> protocols) {
    auto endpoint = std::make_shared<Endpoint>(Case::recommendedServers);
    endpoint->protocols_ = std::move(protocols);
    return endpoint;
}

// This factory and the next three carry no values, so parameters() is absent for them.
std::shared_ptr<Endpoint> Endpoint::serverBundles() { return std::make_shared<Endpoint>(Case::serverBundles); }
std::shared_ptr<Endpoint> Endpoint::userServices() { return std::make_shared<Endpoint>(Case::userServices); }
std::shared_ptr<Endpoint> Endpoint::servicesCredentials() { return std::make_shared<Endpoint>(Case::servicesCredentials); }
std::shared_ptr<Endpoint> Endpoint::currentUser() { return std::make_shared<Endpoint>(Case::currentUser); }

// Token renewal does not count as authentication here, although its path is also under /v1/tokens.
bool Endpoint::isAuthenticationEndpoint() const { return kind_ == Case::login || kind_ == Case::register_; }

// changePassword and currentUser share a path, so only method() tells them apart.
std::string Endpoint::path() const {
    switch (kind_) {
    case Case::login: return "/v1/tokens";
    case Case::register_: return "/v1/users";
    case Case::tokenRenew: return "/v1/tokens/renew";
    case Case::ipInsights: return "/v1/users/current/insights";
    case Case::changePassword: return "/v1/users/current";
    case Case::recommendedServers: return "/v1/users/current/servers/bundles/recommendations";
    case Case::serverBundles: return "/v1/users/current/servers/bundles";
    case Case::userServices: return "/v1/users/current/services";
    case Case::servicesCredentials: return "/v1/users/current/services/credentials";
    case Case::currentUser: return "/v1/users/current";
    }
    return "/";
}

std::optional<Parameters> Endpoint::parameters() const {
    switch (kind_) {
    case Case::login:
    case Case::register_: {
        Parameters parameters{{"username", username_}, {"password", password_}};
        // Registration shares this branch but gets no expiry, as the duration counts only for
        // login.
        if (kind_ == Case::login && tokenDuration_) parameters["renew_expires_at"] = expiryText(*tokenDuration_);
        return parameters;
    }
    case Case::tokenRenew: {
        Parameters parameters{{"renew_token", renewToken_}};
        if (tokenDuration_) parameters["renew_expires_at"] = expiryText(*tokenDuration_);
        return parameters;
    }
    case Case::ipInsights:
        if (!ip_) return std::nullopt;
        return Parameters{{"ip", *ip_}};
    case Case::changePassword: return Parameters{{"password", password_}};
    case Case::recommendedServers: {
        if (!protocols_) return std::nullopt;
        // Created as an array up front, so an empty protocol list stays an array. Two protocols
        // give one key holding an array of two values.
        Parameters list = Parameters::array();
        for (auto protocol : *protocols_) list.push_back(rawValue(protocol));
        return Parameters{{"filters[technology.identifier]", list}};
    }
    case Case::serverBundles:
    case Case::userServices:
    case Case::servicesCredentials:
    case Case::currentUser: return std::nullopt;
    }
    // Reached only when kind_ matches no case above.
    return std::nullopt;
}

// Unlike path() and parameters(), this switch has a default, so a new case that sends data must be
// listed here or it goes out as GET.
HTTPMethod Endpoint::method() const {
    switch (kind_) {
    case Case::login:
    case Case::register_:
    case Case::tokenRenew: return HTTPMethod::post;
    case Case::changePassword: return HTTPMethod::put;
    default: return HTTPMethod::get;
    }
}

} // namespace clientapi
