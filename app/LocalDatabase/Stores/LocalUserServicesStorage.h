#pragma once

#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/UserServicesStorage.h"

#include <memory>

namespace velmora {

class LocalUserServicesStorage : public UserServicesStorage {
public:
    explicit LocalUserServicesStorage(std::shared_ptr<Database> database) : database(std::move(database)) {}

    std::vector<clientapi::UserService> userServices() override;
    void replaceUserServices(DatabaseConnection* connection,
                             const std::optional<std::vector<clientapi::UserService>>& userServices) override;
    void deleteUserServices(DatabaseConnection* connection) override;

    const std::shared_ptr<Database> database;
};

class UserServicesRepository : public UserServicesStorageProtocol {
public:
    explicit UserServicesRepository(std::shared_ptr<UserServicesStorage> storage) : storage(std::move(storage)) {}

    // The first stored user service whose service is "vpn".
    std::optional<clientapi::UserService> vpnService() override;

    const std::shared_ptr<UserServicesStorage> storage;
};

} // namespace velmora
