#pragma once

#include "API/API.h"
#include "Auth/LocalAuthenticator.h"
#include "Auth/LocalVPNAuthenticator.h"
#include "Auth/OrganizationRepository.h"
#include "Auth/SessionNeighbours.h"
#include "Auth/UserSessionManager.h"
#include "Auth/AppDataLoader.h"
#include "Core/AppSettings.h"
#include "Core/CrashReportingSetting.h"
#include "Composition/AppState/AppStateManager.h"
#include "Composition/AppState/AppStateObserver.h"
#include "Composition/AppState/ConnectionHelperAdapter.h"
#include "Composition/AppState/LocalNotificator.h"
#include "Composition/AppVersion/AppVersionManager.h"
#include "Core/DeepLinks/DeepLinkManager.h"
#include "Core/LanguageManager.h"
#include "Core/LaunchAgent/LaunchAgentManager.h"
#include "Core/Logger/LineLogger.h"
#include "Core/Logger/SDKLogger.h"
#include "Composition/Updates/AutoUpdateManager.h"
#include "Composition/Updates/UpdaterDelegate.h"
#include "LocalDatabase/Database.h"
#include "LocalDatabase/Stores/DSPComplianceRepository.h"
#include "LocalDatabase/Stores/DSPRulesSetRepository.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "LocalDatabase/Stores/LocalTwoFactorConfigurationStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "Posture/DSPComplianceChecker.h"
#include "Posture/DSPService.h"
#include "Posture/DeviceSettingsTrackingService.h"
#include "Posture/TallyraHelper.h"
#include "Sync/AcknowledgedOrganizationSettingsRepository.h"
#include "Sync/AppVersionCheckUpdateManager.h"
#include "Sync/CustomDNSServersObserver.h"
#include "Sync/CustomDNSServersUpdateManager.h"
#include "Sync/DSPRulesSetUpdateManager.h"
#include "Sync/MQTTDataUpdater.h"
#include "Sync/OrganizationSettingsObserver.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "Sync/OrganizationSettingsUpdateManager.h"
#include "Sync/ServerBundlesUpdateManager.h"
#include "Sync/SmartAccessNameUpdateManager.h"
#include "Sync/ThreatBlockDNSServersRepository.h"
#include "Sync/ThreatBlockDNSServersUpdateManager.h"
#include "Sync/ThreatBlockManager.h"
#include "Sync/TwoFactorAuthMethodsUpdateManager.h"
#include "Sync/UserServicesCredentialsObserver.h"
#include "Sync/UserServicesCredentialsUpdateManager.h"
#include "Sync/UserServicesUpdateManager.h"
#include "TwoFactor/TwoFactorConfigurationRepository.h"
#include "VPN/AlwaysOnVPNConfiguration.h"
#include "VPN/AlwaysOnVPNStatusProvider.h"
#include "VPN/AutoConnectManager.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/ConnectionHelperControlAdapter.h"
#include "VPN/ConnectionManager.h"
#include "VPN/FerrowaveKeysManager.h"
#include "VPN/NetworkStatusObserver.h"
#include "VPN/PredefinedConfigProvider.h"
#include "VPN/Reachability.h"
#include "VPN/ReconnectObservers.h"
#include "VPN/ServersRepository.h"
#include "VPN/SystemExtensionMonitor.h"
#include "Sync/UserLocationUpdateManager.h"
#include "VPN/VPNFactory.h"
#include "VPN/WorkspaceStatusObserver.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNManager.h"

#include "platform/system/CrashReporter.h"
#include "platform/storage/Keychain.h"
#include "platform/desktop/SleepWakeSource.h"
#include "platform/desktop/UpdateUserDriver.h"
#include "platform/desktop/Updater.h"
#include "platform/storage/UserDefaults.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The application's object graph without its windows. Every app-wide object is made once,
// on first read, from the app-wide objects it needs (read first, so they exist before it)
// and from fresh storages and repositories over the one database; it then lives as long as
// the factory. Creation is guarded: two threads reading the same object get the same one.
// The program holds one factory (shared()); tests build their own over a temporary home.
// The make… functions build fresh, unshared objects every time.
class CoreFactory {
public:
    // Connection control's inputs, with what the factory builds the local verification from:
    // a LocalVPNAuthenticator over the database, the local confirmation and the set-up wizard,
    // handed to connection control as its authenticator when that is empty.
    struct ConnectionInputs : VPNFactory::Inputs {
        std::shared_ptr<LocalAuthenticatorProtocol> localAuthenticator;
        std::shared_ptr<Wizard> biometricsSetupWizard;
    };

    // What the program hands in. Every field may stay empty: the comment says what is used then.
    struct Inputs {
        std::shared_ptr<Database> database;                // DBFactory::database()
        std::shared_ptr<API> api;                          // APIFactory::shared()
        std::shared_ptr<platform::UserDefaults> defaults;  // the standard user defaults
        // The keychains of the API tokens, the service credentials (and Ferrowave keys) and
        // the local passcode: the services named below.
        std::shared_ptr<platform::Keychain> tokensKeychain;
        std::shared_ptr<platform::Keychain> credentialsKeychain;
        std::shared_ptr<platform::Keychain> passcodeKeychain;
        // Connection control. The factory fills the database, defaults, keychain, logger,
        // settings and threat-block configuration when they are empty. A tunnel driver left
        // empty is the real one (VPNDrivers) when useTunnelDrivers is true, else an
        // UnavailableVPNDriver, which fails every connect attempt with its reason.
        // Left empty, the network status (reachabilityProvider) is the factory's
        // networkStatusObserver, the network waiter (reachabilityObserver) a
        // ReachabilityObserver, the sleep/wake state (workspaceStatusProvider) the factory's
        // workspaceStatusObserver and the Wi-Fi name (ssidProvider) the active interface's.
        ConnectionInputs vpn;
        // What the factory's observers listen to: the kernel's network monitor
        // (NWReachablity) and logind's sleep/wake signals with the session screen saver's
        // screen sleep/wake when empty.
        std::shared_ptr<Reachability> reachability;
        std::shared_ptr<platform::SleepWakeSource> sleepWakeSource;
        bool useTunnelDrivers = true;
        // The Ferrowave key pair: its generate-and-upload, started after the credentials
        // are loaded, and its reset at logout. The factory's FerrowaveKeysManager when empty.
        std::function<void()> provideFerrowaveKeys;
        std::shared_ptr<FerrowaveKeysManagerProtocol> ferrowaveKeysManager;
        // Desktop notifications about the connection: a ModernLocalNotificator over this
        // session's notification service when empty.
        std::shared_ptr<LocalNotificator> notificator;
        // What the notification's show button does (bring the program forward), for the
        // notificator the factory builds.
        std::function<void()> onNotificationShow;
        // Whether one of the program's windows has the keyboard focus (no notification then).
        std::function<bool()> isAnyWindowKey;
        // The updater. When empty: with an updateUserDriver, updates through PackageKit (the
        // system's package service) whose windows that driver shows; without one, a
        // package-managed updater that never checks (tests, programs without windows).
        std::shared_ptr<platform::Updater> updater;
        std::shared_ptr<platform::UpdateUserDriver> updateUserDriver;
        // Builds the always-on helper's entry; the real one (which connects at once and may
        // install the helper) when empty.
        std::function<std::shared_ptr<alwayson::AlwaysOnVPNManager>(std::weak_ptr<alwayson::AppConnection> statusReceiver)>
            makeAlwaysOnVPNManager;
        // The local passcode and biometrics confirmation (also handed to connection control
        // when its own field is empty): the factory's LocalAuthenticator over the passcode
        // keychain when empty.
        std::shared_ptr<LocalAuthenticatorProtocol> localAuthenticator;
        // The set-up asked of the member when the organization requires local authentication
        // and none is set up (a window: the program makes it over the factory's authenticator).
        // Connection control's own field wins; without either, nothing opens.
        std::function<std::shared_ptr<Wizard>(const std::shared_ptr<LocalAuthenticator>&)> makeBiometricsSetupWizard;
        // The launch-at-login switch, which the preferences change and the device-settings
        // report reads: a LaunchAgentManager over the installed places when empty.
        std::shared_ptr<LaunchAgentManager> launchAgentManager;
        // Where the application's own lines go: LineLogger::shared() when empty.
        std::shared_ptr<LineLogger> logger;
        // The running version compared with the service's verdict: the bundle's short version
        // (the one the User-Agent names) when empty.
        std::optional<std::string> currentVersion;
    };

    static constexpr const char* tokensKeychainService = "com.quillon.macos.crewvane.tokens";
    static constexpr const char* credentialsKeychainService = "com.quillon.macos.crewvane.credentials";
    static constexpr const char* passcodeKeychainService = "com.quillon.macos.crewvane.passcode";
    static constexpr const char* alwaysOnHelperServiceName = "com.quillon.macos.crewvane.assistant";
    static constexpr const char* applicationBundleIdentifier = "com.quillon.macos.crewvane";

    CoreFactory();
    explicit CoreFactory(Inputs inputs);
    CoreFactory(const CoreFactory&) = delete;
    CoreFactory& operator=(const CoreFactory&) = delete;

    // The program's factory. configureShared hands it its inputs and must come before the
    // first shared(); false when the shared factory already exists (nothing changes then).
    static bool configureShared(Inputs inputs);
    static CoreFactory& shared();

    // The launch list, in order: the data-update managers (the user location last), the push
    // updater (started), the updates, the three reconnect observers (which bring the
    // auto-connect rules and the network observers with them), the data observers, posture
    // service, version manager and device-settings tracking, then the system-extension monitor.
    void forceLaunchSingletons();

    // Process-wide values outside the factory's own list.
    std::shared_ptr<LocalTwoFactorConfigurationStorage> sharedTwoFactorConfigurationStorage();
    std::shared_ptr<OrganizationRepository> sharedOrganizationRepository();
    std::shared_ptr<ServersRepository> sharedServersRepository();
    std::shared_ptr<TwoFactorConfigurationRepository> sharedTwoFactorConfigurationRepository();

    // The application's logger as the SDKs' logger protocols see it; the factory hands it
    // to every SDK when it is built.
    std::shared_ptr<SDKLogger> sdkLogger() const { return sdkLogger_; }

    // Connection control.
    VPNFactory& vpnFactory();
    std::shared_ptr<ConnectionHelper> connectionHelper();
    std::shared_ptr<ConnectionManager> connectionManager();
    // The connection helper as the app state and the data observers hold it.
    std::shared_ptr<ConnectionHelperAdapter> connectionHelperAdapter();
    // The connection helper as the data observers and the preferences tabs hold it.
    std::shared_ptr<ConnectionHelperControlAdapter> connectionControl();
    // The current Wi-Fi network's name (the Auto-connect tab shows it).
    std::shared_ptr<SSIDProviderProtocol> ssidProvider();
    std::shared_ptr<ThreatBlockManager> threatBlockManager();
    std::shared_ptr<FerrowaveKeysManager> sharedFerrowaveKeysManager();

    // Network and sleep/wake observation, started when made.
    std::shared_ptr<NetworkStatusObserver> networkStatusObserver();
    std::shared_ptr<WorkspaceStatusObserver> workspaceStatusObserver();
    // The auto-connect rules (registered and started when made) and the observers that keep a
    // connection in line with changed gateways, protocol and settings.
    std::shared_ptr<AutoConnectManager> autoConnectManager();
    std::shared_ptr<ServerBundlesObserver> serverBundlesObserver();
    std::shared_ptr<PreferredVPNProtocolObserver> preferredVPNProtocolObserver();
    std::shared_ptr<VPNSettingsChangeObserver> vpnSettingsChangeObserver();
    std::shared_ptr<UserLocationUpdateManager> userLocationUpdateManager();

    // The app-wide singletons.
    std::shared_ptr<UserSessionManager> userSessionManager();
    std::shared_ptr<ServerBundlesUpdateManager> serverBundlesUpdateManager();
    std::shared_ptr<UserServicesUpdateManager> userServicesUpdateManager();
    std::shared_ptr<OrganizationSettingsUpdateManager> organizationSettingsUpdateManager();
    std::shared_ptr<SmartAccessNameUpdateManager> smartAccessNameUpdateManager();
    std::shared_ptr<AppStateManager> appStateManager();
    std::shared_ptr<MQTTDataUpdater> mqttDataUpdater();
    std::shared_ptr<UpdaterDelegate> updaterDelegate();
    std::shared_ptr<AutoUpdateManager> autoUpdateManager();
    std::shared_ptr<TwoFactorAuthMethodsUpdateManager> twoFactorAuthMethodsUpdateManager();
    std::shared_ptr<UserServicesCredentialsUpdateManager> userServicesCredentialsUpdateManager();
    std::shared_ptr<LanguageManager> languageManager();
    std::shared_ptr<ThreatBlockDNSServersUpdateManager> threatBlockDNSServersUpdateManager();
    std::shared_ptr<AppStateObserver> appStateObserver();
    // The notificator the app-state observer shows its notifications with.
    std::shared_ptr<LocalNotificator> localNotificator();
    std::shared_ptr<OrganizationSettingsObserver> organizationSettingsObserver();
    std::shared_ptr<UserServicesCredentialsObserver> userServicesCredentialsObserver();
    std::shared_ptr<CustomDNSServersUpdateManager> customDNSServersUpdateManager();
    std::shared_ptr<CustomDNSServersObserver> customDNSServersObserver();
    std::shared_ptr<DSPRulesSetUpdateManager> dspRulesSetUpdateManager();
    std::shared_ptr<DSPService> dspService();
    std::shared_ptr<DSPComplianceChecker> dspComplianceChecker();
    std::shared_ptr<AlwaysOnVPNStatusProvider> alwaysOnVPNStatusProvider();
    std::shared_ptr<alwayson::AlwaysOnVPNManager> alwaysOnVPNManager();
    std::shared_ptr<AlwaysOnVPNConfiguration> alwaysOnVPNConfiguration();
    std::shared_ptr<AlwaysOnVPNConditionProvider> alwaysOnVPNConditionProvider();
    std::shared_ptr<PredefinedConfigProvider> predefinedConfigProvider();
    std::shared_ptr<AppVersionCheckUpdateManager> appVersionCheckUpdateManager();
    std::shared_ptr<AppVersionManager> appVersionManager();
    std::shared_ptr<DeepLinkManager> deepLinkManager();
    // The crash reporter, not started (the application delegate starts it at launch with
    // crashReporterAPIKey()). Its reports live in the member's data folder and go to the
    // shipped setting's address, or to the local-service setting's stand-in when one is set.
    std::shared_ptr<platform::CrashReporter> crashReporter();
    // The shipped setting's key; "" without a setting (the reporter then does not start).
    std::string crashReporterAPIKey();
    std::shared_ptr<DeviceSettingsTrackingService> deviceSettingsTrackingService();
    std::shared_ptr<LaunchAgentManager> launchAgentManager();
    // The app-wide local authenticator the factory built; none when the inputs handed in
    // their own confirmation.
    std::shared_ptr<LocalAuthenticator> localAuthenticator() const { return localAuthenticator_; }
    // The analytics reporter the application's own events go through.
    std::shared_ptr<TallyraHelper> tallyra();
    // Keeps the tunnel provider's status (installed, activated) for the main window; the
    // last object the launch list makes.
    std::shared_ptr<SystemExtensionMonitor> systemExtensionMonitor();

    // Fresh objects over the shared database.
    std::shared_ptr<LocalUserSettingsStorage> makeLocalUserSettingsStorage();
    std::shared_ptr<UserSettingsRepository> makeUserSettingsRepository();
    std::shared_ptr<OrganizationSettingsRepository> makeOrganizationSettingsRepository();
    std::shared_ptr<AcknowledgedOrganizationSettingsRepository> makeAcknowledgedOrganizationSettingsRepository();
    std::shared_ptr<ThreatBlockDNSServersRepository> makeThreatBlockDNSServersRepository();
    std::shared_ptr<DeviceSettingsRepository> makeDeviceSettingsRepository();
    std::shared_ptr<UserServicesRepository> makeUserServicesRepository();
    std::shared_ptr<DSPRulesSetRepository> makeDSPRulesSetRepository();
    std::shared_ptr<DSPComplianceRepository> makeDSPComplianceRepository();
    std::shared_ptr<AppDataLoader> makeAppDataLoader();
    // A settings object over the factory's user defaults.
    std::shared_ptr<AppSettings> makeAppSettings();

    const Inputs& inputs() const { return inputs_; }

private:
    template <typename T, typename Make>
    std::shared_ptr<T> once(std::shared_ptr<T>& slot, Make make) {
        std::lock_guard lock(mutex_);
        if (!slot) slot = make();
        return slot;
    }

    // Fill the connection-control inputs the network observers stand behind.
    std::shared_ptr<VPNWrapperLogger> vpnLogger();

    Inputs inputs_;
    // Held across a creation, which reads the objects it is built from.
    std::recursive_mutex mutex_;
    std::unique_ptr<VPNFactory> vpnFactory_;
    std::shared_ptr<SDKLogger> sdkLogger_;

    std::shared_ptr<LocalTwoFactorConfigurationStorage> sharedTwoFactorConfigurationStorage_;
    std::shared_ptr<OrganizationRepository> sharedOrganizationRepository_;
    std::shared_ptr<ServersRepository> sharedServersRepository_;
    std::shared_ptr<TwoFactorConfigurationRepository> sharedTwoFactorConfigurationRepository_;
    std::shared_ptr<ConnectionHelperAdapter> connectionHelperAdapter_;
    std::shared_ptr<ThreatBlockManager> threatBlockManager_;
    std::shared_ptr<FerrowaveKeysManager> ferrowaveKeysManager_;
    std::shared_ptr<NetworkStatusObserver> networkStatusObserver_;
    std::shared_ptr<WorkspaceStatusObserver> workspaceStatusObserver_;
    std::shared_ptr<ConnectionHelperControlAdapter> connectionControl_;
    std::shared_ptr<AutoConnectManager> autoConnectManager_;
    std::shared_ptr<ServerBundlesObserver> serverBundlesObserver_;
    std::shared_ptr<PreferredVPNProtocolObserver> preferredVPNProtocolObserver_;
    std::shared_ptr<VPNSettingsChangeObserver> vpnSettingsChangeObserver_;
    std::shared_ptr<UserLocationUpdateManager> userLocationUpdateManager_;
    std::shared_ptr<UserSessionManager> userSessionManager_;
    std::shared_ptr<ServerBundlesUpdateManager> serverBundlesUpdateManager_;
    std::shared_ptr<UserServicesUpdateManager> userServicesUpdateManager_;
    std::shared_ptr<OrganizationSettingsUpdateManager> organizationSettingsUpdateManager_;
    std::shared_ptr<SmartAccessNameUpdateManager> smartAccessNameUpdateManager_;
    std::shared_ptr<AppStateManager> appStateManager_;
    std::shared_ptr<MQTTDataUpdater> mqttDataUpdater_;
    std::shared_ptr<UpdaterDelegate> updaterDelegate_;
    std::shared_ptr<AutoUpdateManager> autoUpdateManager_;
    std::shared_ptr<TwoFactorAuthMethodsUpdateManager> twoFactorAuthMethodsUpdateManager_;
    std::shared_ptr<UserServicesCredentialsUpdateManager> userServicesCredentialsUpdateManager_;
    std::shared_ptr<LanguageManager> languageManager_;
    std::shared_ptr<ThreatBlockDNSServersUpdateManager> threatBlockDNSServersUpdateManager_;
    std::shared_ptr<AppStateObserver> appStateObserver_;
    std::shared_ptr<LocalNotificator> localNotificator_;
    std::shared_ptr<OrganizationSettingsObserver> organizationSettingsObserver_;
    std::shared_ptr<UserServicesCredentialsObserver> userServicesCredentialsObserver_;
    std::shared_ptr<CustomDNSServersUpdateManager> customDNSServersUpdateManager_;
    std::shared_ptr<CustomDNSServersObserver> customDNSServersObserver_;
    std::shared_ptr<DSPRulesSetUpdateManager> dspRulesSetUpdateManager_;
    std::shared_ptr<DSPService> dspService_;
    std::shared_ptr<DSPComplianceChecker> dspComplianceChecker_;
    std::shared_ptr<AlwaysOnVPNStatusProvider> alwaysOnVPNStatusProvider_;
    std::shared_ptr<alwayson::AlwaysOnVPNManager> alwaysOnVPNManager_;
    std::shared_ptr<AlwaysOnVPNConfiguration> alwaysOnVPNConfiguration_;
    std::shared_ptr<PredefinedConfigProvider> predefinedConfigProvider_;
    std::shared_ptr<AppVersionCheckUpdateManager> appVersionCheckUpdateManager_;
    std::shared_ptr<AppVersionManager> appVersionManager_;
    std::shared_ptr<DeepLinkManager> deepLinkManager_;
    std::shared_ptr<platform::CrashReporter> crashReporter_;
    std::optional<std::optional<CrashReportingSetting>> crashReportingSetting_;
    std::shared_ptr<DeviceSettingsTrackingService> deviceSettingsTrackingService_;
    std::shared_ptr<LocalAuthenticator> localAuthenticator_;
    std::shared_ptr<TallyraHelper> tallyra_;
    std::shared_ptr<SystemExtensionMonitor> systemExtensionMonitor_;
};

} // namespace velmora
