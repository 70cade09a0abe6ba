#pragma once

#include "ClientAPISDK/Extension.h"
#include "ClientAPISDK/Request.h"
#include "ClientAPISDK/Tokens.h"

#include <memory>
#include <optional>

namespace clientapi {

// Builds the request that renews the tokens. The base builds none.
class TokensRefreshExtension : public virtual Extension {
public:
    virtual std::shared_ptr<Request<Tokens>> refreshRequest(const std::optional<Tokens>& tokens);
};

} // namespace clientapi
