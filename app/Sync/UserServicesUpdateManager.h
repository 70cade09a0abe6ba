#pragma once

#include "LocalDatabase/Stores/UserServicesStorage.h"
#include "Sync/SessionDataUpdateManager.h"

#include <vector>

namespace velmora {

// The member's services (which decide whether a VPN may be used at all).
class UserServicesUpdateManager
    : public SessionDataUpdateManager<std::vector<clientapi::UserService>, UserServicesStorage> {
public:
    UserServicesUpdateManager(std::shared_ptr<API> api, std::shared_ptr<UserServicesStorage> storage,
        std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    platform::Promise<Outcome> fetch() override;

protected:
    std::string name() const override { return "UserServicesUpdateManager"; }
    void replace(DatabaseConnection* connection, const std::optional<Data>& data) override;
    std::string updatedLine() const override { return "[UserServicesUpdateManager] User services has been updated"; }
    const char* notification() const override { return NotificationName::userServicesDidChangeNotificationKey; }
};

} // namespace velmora
