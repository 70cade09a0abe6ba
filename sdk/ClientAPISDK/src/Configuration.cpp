/*
 * Holds the SDK's settings and resolves its two base URLs. make() checks the refresh duration
 * before it creates the object, while the plain constructor takes no duration. The provider is
 * asked for a URL on each call, so a changed answer takes effect the next time.
 */
#include "ClientAPISDK/Configuration.h"

namespace clientapi {

Configuration::Configuration(std::shared_ptr<ConfigurationURLProvider> urlProvider_,
                             std::optional<std::string> xIdentityToken_, AuthorizationType authorizationType_)
    : urlProvider(std::move(urlProvider_)), xIdentityToken(std::move(xIdentityToken_)),
      authorizationType(authorizationType_) {}

std::shared_ptr<Configuration> Configuration::make(std::shared_ptr<ConfigurationURLProvider> urlProvider,
                                                   std::optional<std::string> xIdentityToken,
                                                   AuthorizationType authorizationType,
                                                   std::optional<double> refreshTokenDuration) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected too. Both limits are allowed, and an absent duration skips the test.
    if (refreshTokenDuration && !(*refreshTokenDuration >= minimumRefreshTokenDuration &&
                                  *refreshTokenDuration <= maximumRefreshTokenDuration)) {
        throw ConfigurationException(ConfigurationException::Case::invalidRefreshTokenDuration);
    }
    auto configuration = std::make_shared<Configuration>(std::move(urlProvider), std::move(xIdentityToken), authorizationType);
    configuration->refreshTokenDuration_ = refreshTokenDuration;
    return configuration;
}

std::string Configuration::authBaseURL() const {
    // defaultHost covers both a missing provider and a provider with no URL to give.
    if (urlProvider) {
        if (auto url = urlProvider->authBaseURL()) return std::move(*url);
    }
    return defaultHost;
}

std::string Configuration::apiBaseURL() const {
    if (urlProvider) {
        if (auto url = urlProvider->apiBaseURL()) return std::move(*url);
    }
    return defaultHost;
}

} // namespace clientapi
