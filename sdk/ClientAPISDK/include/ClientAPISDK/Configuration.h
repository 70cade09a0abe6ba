#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace clientapi {

// Supplies the two base URLs; the application's settings object implements it.
class ConfigurationURLProvider {
public:
    virtual ~ConfigurationURLProvider() = default;
    virtual std::optional<std::string> authBaseURL() = 0;
    virtual std::optional<std::string> apiBaseURL() = 0;
};

class ConfigurationException : public std::exception {
public:
    enum class Case { invalidRefreshTokenDuration };
    explicit ConfigurationException(Case kind) : kind_(kind) {}
    Case kind() const { return kind_; }
    const char* what() const noexcept override { return "invalidRefreshTokenDuration"; }

private:
    Case kind_;
};

// Settings that every manager shares. The base URLs are asked of the provider on every
// request; without a provider, or when it gives nothing, the built-in default host serves.
class Configuration {
public:
    enum class AuthorizationType { basicAuth, bearerToken };

    // The SDK's built-in API host: an HTTPS URL without a path.
    static constexpr const char* defaultHost = "https://api.velmora.com";
    // Limits of a requested renewed-token lifetime, in seconds (five minutes to thirty days).
    static constexpr double minimumRefreshTokenDuration = 300;
    static constexpr double maximumRefreshTokenDuration = 2592000;

    Configuration(std::shared_ptr<ConfigurationURLProvider> urlProvider, std::optional<std::string> xIdentityToken,
                  AuthorizationType authorizationType);
    // Also takes the lifetime that token renewals ask for; throws ConfigurationException
    // unless it is absent or within the limits (a NaN is outside them).
    static std::shared_ptr<Configuration> make(std::shared_ptr<ConfigurationURLProvider> urlProvider,
                                               std::optional<std::string> xIdentityToken,
                                               AuthorizationType authorizationType,
                                               std::optional<double> refreshTokenDuration);

    std::shared_ptr<ConfigurationURLProvider> urlProvider;
    std::optional<std::string> xIdentityToken;
    AuthorizationType authorizationType;
    // How the SDK's own User-Agent names the system before its version numbers: the name
    // the service knows the application's platform by. Empty: the kernel's own name.
    std::string userAgentSystemName;
    // Certificates (PEM) every session of the SDK trusts instead of the system's store; none:
    // the system's store. Verification stays on either way.
    std::optional<std::filesystem::path> trustedCertificates;

    std::string authBaseURL() const;
    std::string apiBaseURL() const;
    const std::optional<double>& refreshTokenDuration() const { return refreshTokenDuration_; }

private:
    std::optional<double> refreshTokenDuration_;
};

} // namespace clientapi
