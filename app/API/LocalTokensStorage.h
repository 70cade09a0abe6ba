#pragma once

#include "API/TokensStorage.h"

#include "platform/storage/Keychain.h"

#include <memory>

namespace velmora {

// The API tokens in the keychain ("access-token", "refresh-token"). An item holding its
// own key name is a placeholder for "none", written when an item cannot be removed.
// Nothing is cached: every instance sees every other instance's writes at once.
class LocalTokensStorage : public TokensStorage {
public:
    static constexpr const char* accessTokenKey = "access-token";
    static constexpr const char* refreshTokenKey = "refresh-token";

    explicit LocalTokensStorage(std::shared_ptr<platform::Keychain> keychain);
    // Over the tokens service of the keychain.
    static std::shared_ptr<LocalTokensStorage> makeDefault();

    std::optional<clientapi::Tokens> retrieveTokens() override;
    void setTokens(const std::optional<clientapi::Tokens>& tokens) override;

    const std::shared_ptr<platform::Keychain> keychain;

private:
    void remove(const char* key, const char* setFailurePrefix);
};

} // namespace velmora
