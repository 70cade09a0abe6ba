/*
 * Builds the request that renews tokens, aimed at the configuration's API host and using its
 * refresh duration. A null result means that the tokens, the refresh token or the configuration is
 * missing.
 */
#include "ClientAPISDK/ClientAPITokensRefreshExtension.h"

#include "ClientAPISDK/Endpoint.h"

namespace clientapi {

ClientAPITokensRefreshExtension::ClientAPITokensRefreshExtension(std::shared_ptr<Configuration> configuration_)
    : configuration(std::move(configuration_)) {}

std::shared_ptr<Request<Tokens>> ClientAPITokensRefreshExtension::refreshRequest(const std::optional<Tokens>& tokens) {
    if (!tokens || !tokens->refreshToken || !configuration) return nullptr;
    auto request = Request<Tokens>::make(
        false, Endpoint::tokenRenew(*tokens->refreshToken, configuration->refreshTokenDuration()));
    request->baseUrl = configuration->apiBaseURL();
    return request;
}

} // namespace clientapi
