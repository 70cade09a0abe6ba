#include "API/B2BTokensRefreshExtension.h"

#include "API/B2BEndpoint.h"

namespace velmora {

B2BTokensRefreshExtension::B2BTokensRefreshExtension(std::shared_ptr<clientapi::Configuration> configuration_)
    : configuration(std::move(configuration_)) {}

std::shared_ptr<clientapi::Request<clientapi::Tokens>> B2BTokensRefreshExtension::refreshRequest(
    const std::optional<clientapi::Tokens>& tokens) {
    if (!tokens || !tokens->refreshToken) return nullptr;
    auto request = clientapi::Request<clientapi::Tokens>::make(false, B2BEndpoint::refreshTokens(*tokens->refreshToken));
    request->baseUrl = configuration->authBaseURL();
    return request;
}

} // namespace velmora
