#pragma once

#include "Core/Logger/LineLogger.h"
#include "Models/OrganizationSetting.h"

#include "platform/desktop/Updater.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Switches the updater's automatic checks and automatic installation as the
// organization's settings say ("client_auto_updates_enabled", "client_force_auto_updates"),
// and starts a background check when the organization forces updates.
class AutoUpdateManager : public std::enable_shared_from_this<AutoUpdateManager> {
public:
    // The current organization settings, absent when none are stored.
    using SettingsSource = std::function<std::optional<std::vector<OrganizationSetting>>()>;

    // Registers for organizationSettingsDidChangeNotificationKey, then starts.
    static std::shared_ptr<AutoUpdateManager> create(std::shared_ptr<platform::Updater> updater,
                                                     SettingsSource organizationSettings,
                                                     bool defaultAutoUpdateChecks = true,
                                                     std::shared_ptr<LineLogger> logger = LineLogger::shared());
    virtual ~AutoUpdateManager();

    virtual void updateAutoUpdatesSettings();
    virtual void start();
    virtual void checkInBackgroundIfForced();
    // The tray menu's "check for updates".
    void checkForUpdatesByUser();

    // The first setting with the key: its value read as a truth value; none when missing.
    static std::optional<bool> settingValue(const std::vector<OrganizationSetting>& settings, const char* key);

    const std::shared_ptr<platform::Updater> updater;

protected:
    AutoUpdateManager(std::shared_ptr<platform::Updater> updater, SettingsSource organizationSettings,
                      bool defaultAutoUpdateChecks, std::shared_ptr<LineLogger> logger);

private:
    SettingsSource organizationSettings_;
    bool defaultAutoUpdateChecks_;
    std::shared_ptr<LineLogger> logger_;
};

} // namespace velmora
