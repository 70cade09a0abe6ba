#pragma once

#include "Core/AppVersionCheck.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "Sync/DataUpdateManager.h"

namespace velmora {

// The service's verdict on this application's version, kept in the device settings. It
// runs whether or not a member is signed in.
class AppVersionCheckUpdateManager : public DataUpdateManager<AppVersionCheck, DeviceSettingsRepository> {
public:
    AppVersionCheckUpdateManager(std::shared_ptr<API> api, std::shared_ptr<DeviceSettingsRepository> storage,
                                 std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    void didUpdate() override;
    platform::Promise<Outcome> fetch() override;
    void store(const std::optional<Data>& data) override { storage->setAppVersionCheck(data); }

protected:
    std::string name() const override { return "AppVersionCheckUpdateManager"; }
};

} // namespace velmora
