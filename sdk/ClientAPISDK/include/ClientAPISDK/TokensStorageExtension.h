#pragma once

#include "ClientAPISDK/Tokens.h"

#include <mutex>
#include <optional>
#include <string>

namespace clientapi {

// Where the tokens live. The pipeline reads accessToken() for the Authorization header,
// reads tokens() to build a renewal, stores renewed tokens with setTokens() and calls
// refreshTokensDidExpire() when the service refuses the renew token. The base keeps the
// tokens in memory and has no access token; applications subclass it.
class TokensStorageExtension {
public:
    TokensStorageExtension() = default;
    virtual ~TokensStorageExtension() = default;
    TokensStorageExtension(const TokensStorageExtension&) = delete;
    TokensStorageExtension& operator=(const TokensStorageExtension&) = delete;

    virtual std::optional<Tokens> tokens() const;
    virtual void setTokens(std::optional<Tokens> tokens);
    virtual std::optional<std::string> accessToken() const { return std::nullopt; }
    virtual void refreshTokensDidExpire() {}

private:
    mutable std::mutex mutex_;
    std::optional<Tokens> tokens_;
};

} // namespace clientapi
