#pragma once

#include "LocalDatabase/Database.h"
#include "VPN/FerrowaveKeysStorage.h"

#include "platform/storage/Keychain.h"

#include <memory>

namespace velmora {

// The key pair in the credentials keychain ("client-private-key", "client-public-key").
// The database is held for the storages' common shape; no key goes into it.
class LocalFerrowaveKeysStorage final : public FerrowaveKeysStorage {
public:
    static constexpr const char* privateKeyAccount = "client-private-key";
    static constexpr const char* publicKeyAccount = "client-public-key";

    LocalFerrowaveKeysStorage(std::shared_ptr<Database> database, std::shared_ptr<platform::Keychain> keychain)
        : database_(std::move(database)), keychain_(std::move(keychain)) {}

    std::optional<std::string> privateKey() const override;
    void save(const std::optional<ferrowave::FerrowaveKeys>& keys) override;
    void removeKeys() override;

    const std::shared_ptr<platform::Keychain>& keychain() const { return keychain_; }

private:
    std::shared_ptr<Database> database_;
    std::shared_ptr<platform::Keychain> keychain_;
};

} // namespace velmora
