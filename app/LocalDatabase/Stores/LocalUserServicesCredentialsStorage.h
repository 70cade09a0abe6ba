#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/UserServicesStorage.h"
#include "platform/storage/Keychain.h"

#include <memory>

namespace velmora {

// The credentials row in the database and the password in the keychain, keyed by the
// user name. The database row never holds the password.
class LocalUserServicesCredentialsStorage : public UserServicesCredentialsStorage {
public:
    static constexpr const char* keychainService = "com.quillon.macos.crewvane.credentials";

    LocalUserServicesCredentialsStorage(std::shared_ptr<Database> database, std::shared_ptr<platform::Keychain> keychain)
        : database(std::move(database)), keychain(std::move(keychain)) {}

    std::optional<VPNCredentials> credentials() override;
    void replaceCredentials(DatabaseConnection* connection,
                            const std::optional<clientapi::UserServicesCredentials>& credentials) override;

    const std::shared_ptr<Database> database;
    const std::shared_ptr<platform::Keychain> keychain;
};

} // namespace velmora
