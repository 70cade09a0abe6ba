#pragma once

#include "LocalDatabase/Stores/PostureStorages.h"

namespace velmora {

class LocalTwoFactorConfigurationStorage : public TwoFactorConfigurationStorage {
public:
    explicit LocalTwoFactorConfigurationStorage(std::shared_ptr<Database> database) : database(std::move(database)) {}

    std::vector<TwoFactorAuthMethod> authMethods() override;
    void replaceAuthMethods(DatabaseConnection* connection,
                            const std::optional<std::vector<TwoFactorAuthMethod>>& methods) override;
    void deleteAuthMethods(DatabaseConnection* connection) override;

    const std::shared_ptr<Database> database;
};

} // namespace velmora
