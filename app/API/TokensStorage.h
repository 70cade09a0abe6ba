#pragma once

#include "ClientAPISDK/Tokens.h"

#include <optional>

namespace velmora {

// Where the API tokens are kept.
class TokensStorage {
public:
    virtual ~TokensStorage() = default;
    virtual std::optional<clientapi::Tokens> retrieveTokens() = 0;
    // Stores the tokens when both are present and not empty; otherwise removes them.
    virtual void setTokens(const std::optional<clientapi::Tokens>& tokens) = 0;
};

} // namespace velmora
