#pragma once

#include "ClientAPISDK/TokensStorageExtension.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {
class Keychain;
}

namespace clientapi {

// A token storage that keeps the tokens across restarts, as the coded Tokens object under
// the key "tokens" of the store named "com.corvalen-networks.ClientAPI.tokensStorage".
// Nothing is cached in memory: every read decodes what is stored, and a second storage
// over the same name sees the first one's writes. Tokens are secrets, so the store is the
// owner-only keychain rather than the preferences file.
class UserDefaultsTokensStorageExtension : public TokensStorageExtension {
public:
    static constexpr const char* defaultSuiteName = "com.corvalen-networks.ClientAPI.tokensStorage";
    static constexpr const char* tokensKey = "tokens";

    // The store of the given name, or of the default name when none is given.
    explicit UserDefaultsTokensStorageExtension(std::optional<std::string> suiteName = std::nullopt);
    ~UserDefaultsTokensStorageExtension() override;

    std::optional<Tokens> tokens() const override;
    // Storing nothing, or a value that cannot be stored, removes the key.
    void setTokens(std::optional<Tokens> tokens) override;
    std::optional<std::string> accessToken() const override;
    void refreshTokensDidExpire() override;

private:
    std::unique_ptr<platform::Keychain> store_;
};

} // namespace clientapi
