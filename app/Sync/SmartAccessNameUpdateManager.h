#pragma once

#include "Auth/UserSessionDataProvider.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "Sync/DataUpdateManager.h"

namespace velmora {

// This device's smart-access name, kept in the member's settings. It has no timer: it is
// asked for after every sign-in.
class SmartAccessNameUpdateManager : public DataUpdateManager<SmartAccessDeviceName, UserSettingsRepository> {
public:
    SmartAccessNameUpdateManager(std::shared_ptr<API> api, std::shared_ptr<UserSettingsRepository> storage,
                                 std::shared_ptr<UserSessionDataProvider> provider,
                                 std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    const std::shared_ptr<UserSessionDataProvider> userSessionDataProvider;

    bool canUpdate() const override;
    bool isPeriodic() const override { return false; }
    bool isExpired() const override { return false; }
    void start() override;
    void didUpdate() override;
    platform::Promise<Outcome> fetch() override;
    // Hands the name to the member's settings (which announce a changed name); nothing
    // with nobody signed in.
    void store(const std::optional<Data>& data) override;

protected:
    std::string name() const override { return "SmartAccessNameUpdateManager"; }
};

} // namespace velmora
