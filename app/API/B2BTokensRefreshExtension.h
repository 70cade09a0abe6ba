#pragma once

#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/TokensRefreshExtension.h"

#include <memory>

namespace velmora {

// Builds the renewal "POST /v1/tokens/renew" on the authentication host; none without a
// renew token.
class B2BTokensRefreshExtension : public clientapi::TokensRefreshExtension {
public:
    explicit B2BTokensRefreshExtension(std::shared_ptr<clientapi::Configuration> configuration);

    std::shared_ptr<clientapi::Request<clientapi::Tokens>> refreshRequest(
        const std::optional<clientapi::Tokens>& tokens) override;

    const std::shared_ptr<clientapi::Configuration> configuration;
};

} // namespace velmora
