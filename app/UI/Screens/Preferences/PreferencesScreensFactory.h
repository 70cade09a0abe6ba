#pragma once

#include "Auth/LocalAuthenticator.h"
#include "Core/AnalyticsTracker.h"
#include "Core/AppSettings.h"
#include "Core/AppVersionCheck.h"
#include "Core/LaunchAgent/LaunchAgentManager.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "Sync/ThreatBlockDNSServersRepository.h"
#include "UI/Screens/Preferences/Logic/AccountDataProvider.h"
#include "UI/Screens/Preferences/Logic/PreferencesProtocols.h"
#include "VPN/AlwaysOnVPNConfiguration.h"
#include "VPN/VPNStatus.h"

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace velmora {

// What the preferences tabs are built from. The program fills it from the application core;
// tests fill it with real repositories over a private home.
struct PreferencesServices {
    // Fresh objects, one per call: every screen gets its own repositories.
    std::function<std::shared_ptr<UserSettingsRepository>()> makeUserSettingsRepository;
    std::function<std::shared_ptr<OrganizationSettingsRepository>()> makeOrganizationSettingsRepository;
    std::function<std::shared_ptr<ThreatBlockDNSServersRepository>()> makeThreatBlockDNSServersRepository;
    std::function<std::shared_ptr<DeviceSettingsRepository>()> makeDeviceSettingsRepository;
    std::function<std::shared_ptr<AppSettings>()> makeAppSettings;
    // Shared objects.
    std::shared_ptr<AlwaysOnVPNConditionProvider> killSwitchCondition;
    std::shared_ptr<AlwaysOnVPNConfigurationProtocol> killSwitchConfiguration;
    std::function<AppVersionCheck::Status()> appVersionStatus;
    std::shared_ptr<LaunchAgentManager> launchAgent;
    std::function<VPNStatus()> vpnStatus;
    std::shared_ptr<AnalyticsTracker> tallyra;
    std::shared_ptr<LocalAuthenticator> localAuthenticator;
    std::function<bool()> biometricsAvailable;
    std::function<void(bool keepWhileConnected)> deleteVPNProfilePassword;
    // The Account tab.
    std::function<std::optional<std::string>()> email;
    std::function<void(bool initiatedByUser)> logout;
    std::shared_ptr<AccountDataProvider> accountDataProvider;
};

// Builds each tab's screen, new every time. The Auto-connect, VPN protocol and Smart access
// tabs are built by the makers registered in `screens`; a tab without one shows a notice
// that it is not available yet.
class PreferencesScreensFactory {
public:
    // The window controller's delegate, for the screens that report back (Account).
    struct Context {
        std::weak_ptr<PreferencesWindowControllerDelegate> windowDelegate;
        std::weak_ptr<AccountViewController2FADelegate> twoFactorDelegate;
    };
    using ScreenMaker = std::function<QWidget*(const Context&)>;

    explicit PreferencesScreensFactory(PreferencesServices services) : services_(std::move(services)) {}

    // Screens of other tabs, plugged in by their owners.
    std::map<PreferencesToolbarItem, ScreenMaker> screens;

    QWidget* makeScreen(PreferencesToolbarItem item, const Context& context) const;

    QWidget* makeGeneralSettingsScreen() const;
    QWidget* makeBiometricsScreen() const;
    QWidget* makeAdvancedSettingsScreen() const;
    QWidget* makeAccountScreen(const Context& context) const;
    static QWidget* makeUnavailableScreen();

    const PreferencesServices& services() const { return services_; }

private:
    PreferencesServices services_;
};

} // namespace velmora
