#pragma once

#include "API/TokensStorage.h"

#include "ClientAPISDK/TokensStorageExtension.h"

#include <memory>

namespace velmora {

// Gives the SDK's pipeline the keychain-held tokens; every read goes to the keychain.
// A refused renew token is announced as "refreshTokensDidExpireNotificationKey".
class B2BTokensStorageExtension : public clientapi::TokensStorageExtension {
public:
    explicit B2BTokensStorageExtension(std::shared_ptr<TokensStorage> tokensStorage);

    std::optional<clientapi::Tokens> tokens() const override;
    void setTokens(std::optional<clientapi::Tokens> tokens) override;
    std::optional<std::string> accessToken() const override;
    void refreshTokensDidExpire() override;

    const std::shared_ptr<TokensStorage> tokensStorage;
};

} // namespace velmora
