#include "API/B2BTokensStorageExtension.h"

#include "Core/NotificationNames.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

B2BTokensStorageExtension::B2BTokensStorageExtension(std::shared_ptr<TokensStorage> tokensStorage_)
    : tokensStorage(std::move(tokensStorage_)) {}

std::optional<clientapi::Tokens> B2BTokensStorageExtension::tokens() const { return tokensStorage->retrieveTokens(); }

void B2BTokensStorageExtension::setTokens(std::optional<clientapi::Tokens> tokens) { tokensStorage->setTokens(tokens); }

std::optional<std::string> B2BTokensStorageExtension::accessToken() const {
    auto current = tokensStorage->retrieveTokens();
    return current ? current->token : std::nullopt;
}

void B2BTokensStorageExtension::refreshTokensDidExpire() {
    platform::NotificationCenter::defaultCenter().post(NotificationName::refreshTokensDidExpireNotificationKey);
}

} // namespace velmora
