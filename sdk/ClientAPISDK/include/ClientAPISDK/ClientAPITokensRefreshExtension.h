#pragma once

#include "ClientAPISDK/Configuration.h"
#include "ClientAPISDK/TokensRefreshExtension.h"

#include <memory>

namespace clientapi {

// The SDK's refresher: a renewal over "/v1/tokens/renew" on the API host, with the
// stored renew token and the configuration's token lifetime.
class ClientAPITokensRefreshExtension : public TokensRefreshExtension {
public:
    explicit ClientAPITokensRefreshExtension(std::shared_ptr<Configuration> configuration);
    std::shared_ptr<Request<Tokens>> refreshRequest(const std::optional<Tokens>& tokens) override;

    const std::shared_ptr<Configuration> configuration;
};

} // namespace clientapi
