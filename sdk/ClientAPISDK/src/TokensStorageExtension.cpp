/*
 * Keeps the tokens in memory behind a mutex. Readers get a copy, which stays valid after
 * setTokens() replaces the stored value.
 */
#include "ClientAPISDK/TokensStorageExtension.h"

namespace clientapi {

std::optional<Tokens> TokensStorageExtension::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

void TokensStorageExtension::setTokens(std::optional<Tokens> tokens) {
    std::lock_guard lock(mutex_);
    tokens_ = std::move(tokens);
}

} // namespace clientapi
