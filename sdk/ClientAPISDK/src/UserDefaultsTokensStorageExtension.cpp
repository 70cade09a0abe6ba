/*
 * Keeps the tokens as JSON text under one key of a platform keychain store. setTokens() writes
 * what Tokens::encode() gives and tokens() decodes it again; the other two methods go through
 * these. Each read goes to the store, so instances on the same suite see each other's changes.
 */
#include "ClientAPISDK/UserDefaultsTokensStorageExtension.h"

#include "ClientAPISDK/JSONDecoding.h"

#include "platform/storage/Keychain.h"

namespace clientapi {

UserDefaultsTokensStorageExtension::UserDefaultsTokensStorageExtension(std::optional<std::string> suiteName)
    : store_(std::make_unique<platform::Keychain>(suiteName.value_or(defaultSuiteName))) {}

// Defined here, where Keychain.h is included, so that the owning pointer deletes a complete type.
UserDefaultsTokensStorageExtension::~UserDefaultsTokensStorageExtension() = default;

std::optional<Tokens> UserDefaultsTokensStorageExtension::tokens() const {
    std::optional<std::string> stored;
    try {
        stored = store_->get(tokensKey);
    } catch (const std::exception&) {
        // A store that cannot be read looks the same to callers as one without tokens.
        return std::nullopt;
    }
    if (!stored) return std::nullopt;
    return decodeJSON<Tokens>(*stored);
}

void UserDefaultsTokensStorageExtension::setTokens(std::optional<Tokens> tokens) {
    try {
        if (tokens) {
            store_->set(tokensKey, tokens->encode().dump());
        } else {
            store_->remove(tokensKey);
        }
    } catch (const std::exception&) {
        // After a failed write the old entry is removed, so that tokens meant to be replaced are
        // not read back later. If that fails too, the error is dropped, as setTokens() has no way
        // to report it.
        try {
            store_->remove(tokensKey);
        } catch (const std::exception&) {
        }
    }
}

std::optional<std::string> UserDefaultsTokensStorageExtension::accessToken() const {
    auto current = tokens();
    return current ? current->token : std::nullopt;
}

void UserDefaultsTokensStorageExtension::refreshTokensDidExpire() { setTokens(std::nullopt); }

} // namespace clientapi
