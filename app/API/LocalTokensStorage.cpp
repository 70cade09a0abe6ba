#include "API/LocalTokensStorage.h"

#include "API/ServiceConstants.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"

namespace velmora {

namespace {
// What "tokens do not exist" reads as in the log.
constexpr const char* tokensDoesNotExist = "tokensDoesNotExist";
} // namespace

LocalTokensStorage::LocalTokensStorage(std::shared_ptr<platform::Keychain> keychain_) : keychain(std::move(keychain_)) {}

std::shared_ptr<LocalTokensStorage> LocalTokensStorage::makeDefault() {
    return std::make_shared<LocalTokensStorage>(std::make_shared<platform::Keychain>(ServiceConstants::tokensKeychainService));
}

std::optional<clientapi::Tokens> LocalTokensStorage::retrieveTokens() {
    std::string failure;
    try {
        auto access = keychain->get(accessTokenKey);
        auto refresh = access ? keychain->get(refreshTokenKey) : std::nullopt;
        if (access && refresh && *access != accessTokenKey && *refresh != refreshTokenKey) {
            return clientapi::Tokens(std::nullopt, *access, *refresh);
        }
        failure = tokensDoesNotExist;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    LogFactory::sharedLogger()->error("[TokenStorages] Retrieve tokens error: " + failure);
    return std::nullopt;
}

void LocalTokensStorage::setTokens(const std::optional<clientapi::Tokens>& tokens) {
    bool complete = tokens && tokens->token && !tokens->token->empty() && tokens->refreshToken &&
                    !tokens->refreshToken->empty();
    if (complete) {
        try {
            keychain->set(accessTokenKey, *tokens->token);
            keychain->set(refreshTokenKey, *tokens->refreshToken);
            LogFactory::sharedLogger()->debug("[LocalTokensStorage] Tokens are set");
        } catch (const std::exception& e) {
            LogFactory::sharedLogger()->error(std::string("[LocalTokensStorage] Set new tokens error: ") + e.what());
        }
        return;
    }
    remove(accessTokenKey, "[LocalTokensStorage] Set new ");
    remove(refreshTokenKey, "[TokensStorage] Set new ");
}

void LocalTokensStorage::remove(const char* key, const char* setFailurePrefix) {
    try {
        keychain->remove(key);
        return;
    } catch (const std::exception& e) {
        LogFactory::sharedLogger()->error(std::string("[LocalTokensStorage] Remove `") + key + "` error: " + e.what());
    }
    try {
        keychain->set(key, key);
    } catch (const std::exception& e) {
        LogFactory::sharedLogger()->error(std::string(setFailurePrefix) + "`" + key + "` error: " + e.what());
    }
}

} // namespace velmora
