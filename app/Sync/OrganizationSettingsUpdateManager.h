#pragma once

#include "LocalDatabase/Stores/OrganizationSettingsStorage.h"
#include "Sync/SessionDataUpdateManager.h"

#include <vector>

namespace velmora {

// The organization's settings (forced threat block, biometrics, always-on VPN ...).
class OrganizationSettingsUpdateManager : public SessionDataUpdateManager<std::vector<OrganizationSetting>, OrganizationSettingsStorage> {
public:
    OrganizationSettingsUpdateManager(std::shared_ptr<API> api, std::shared_ptr<OrganizationSettingsStorage> storage,
        std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    platform::Promise<Outcome> fetch() override;

protected:
    std::string name() const override { return "OrganizationSettingsUpdateManager"; }
    void replace(DatabaseConnection* connection, const std::optional<Data>& data) override;
    std::string updatedLine() const override { return "[OrganizationSettingsUpdateManager] Organization settings has been updated"; }
    const char* notification() const override { return NotificationName::organizationSettingsDidChangeNotificationKey; }
};

} // namespace velmora
