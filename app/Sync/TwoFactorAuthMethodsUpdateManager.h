#pragma once

#include "LocalDatabase/Stores/PostureStorages.h"
#include "Sync/SessionDataUpdateManager.h"

#include <vector>

namespace velmora {

// The member's second factors and their state.
class TwoFactorAuthMethodsUpdateManager : public SessionDataUpdateManager<std::vector<TwoFactorAuthMethod>, TwoFactorConfigurationStorage> {
public:
    TwoFactorAuthMethodsUpdateManager(std::shared_ptr<API> api, std::shared_ptr<TwoFactorConfigurationStorage> storage,
        std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
        std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    platform::Promise<Outcome> fetch() override;

protected:
    std::string name() const override { return "TwoFactorAuthMethodsUpdateManager"; }
    void replace(DatabaseConnection* connection, const std::optional<Data>& data) override;
    std::string updatedLine() const override { return "[TwoFactorAuthMethodsUpdateManager] Available methods has been updated"; }
    const char* notification() const override { return NotificationName::twoFactorAuthMethodsDidChangeNotficationKey; }
};

} // namespace velmora
