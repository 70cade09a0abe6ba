#pragma once

#include "Auth/UserSessionDataProvider.h"
#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/UserServicesStorage.h"
#include "Sync/DataUpdateManager.h"

#include "ClientAPISDK/UserServicesCredentials.h"

namespace velmora {

// The member's VPN service credentials (their passwords live in the keychain). No timer and
// no observer: they are asked for only when the service says they changed.
class UserServicesCredentialsUpdateManager
    : public DataUpdateManager<clientapi::UserServicesCredentials, UserServicesCredentialsStorage> {
public:
    UserServicesCredentialsUpdateManager(std::shared_ptr<API> api, std::shared_ptr<UserServicesCredentialsStorage> storage,
                                         std::shared_ptr<UserSessionDataProvider> provider,
                                         std::shared_ptr<Database> database,
                                         std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    const std::shared_ptr<UserSessionDataProvider> userSessionDataProvider;
    const std::shared_ptr<Database> database;

    bool canUpdate() const override;
    bool isPeriodic() const override { return false; }
    void didUpdate() override;
    platform::Promise<Outcome> fetch() override;
    // Replaces the stored credentials and their keychain items; nothing with nobody signed in.
    void store(const std::optional<Data>& data) override;

protected:
    std::string name() const override { return "UserServicesCredentialsUpdateManager"; }
};

} // namespace velmora
