#include "Composition/CoreFactory.h"

#include "API/APIFactory.h"
#include "API/RequestClosures.h"
#include "Auth/LocalAuthenticatorCopy.h"
#include "Auth/LocalPasscodeStorage.h"
#include "Auth/LocalPasscodeValidator.h"
#include "API/LocalTokensStorage.h"
#include "Composition/AppState/ModernLocalNotificator.h"
#include "Composition/AppState/ValidVPNStatusObserverAdapter.h"
#include "Composition/AppVersion/AppVersionCheckRefresher.h"
#include "Core/Logger/LogFactory.h"
#include "Core/TallyraAction.h"
#include "VPN/UnavailableVPNDriver.h"
#include "LocalDatabase/DBFactory.h"
#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"
#include "LocalDatabase/Stores/LocalDSPComplianceStorage.h"
#include "LocalDatabase/Stores/LocalDSPRulesSetStorage.h"
#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"
#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalThreatBlockDNSServerStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "Posture/Tallyra.h"
#include "Posture/TallyraHelper.h"
#include "Sync/MQTTDataSource.h"
#include "Sync/MQTTService.h"
#include "VPN/ActiveInterfaceProvider.h"
#include "Core/Logger/AppLoggerVPNWrapperLogger.h"
#include "VPN/LocalFerrowaveKeysStorage.h"
#include "VPN/NWReachablity.h"
#include "VPN/ReachabilityObserver.h"
#include "VPN/ServersRepositoryAllowedIPs.h"
#include "VPN/VPNDrivers.h"
#include "VPN/ValidVPNStatusObserver.h"
#include "VPN/WiFiInterfaceSSIDProvider.h"

#include "platform/base/BundleInfo.h"
#include "platform/storage/Folders.h"
#include "platform/desktop/PackageKitUpdater.h"
#include "platform/desktop/PackageManagedUpdater.h"

namespace velmora {

namespace {

// The signed-in session as the version manager asks it: a stored member, and the logout
// of a critical version.
class SessionForVersionCheck final : public AppVersionSession {
public:
    explicit SessionForVersionCheck(std::shared_ptr<UserSessionManager> manager) : manager_(std::move(manager)) {}
    bool hasStoredMember() const override { return manager_->dependencies.usersStorage->currentUser().has_value(); }
    void logout(bool initiatedByUser) override { manager_->logout(initiatedByUser); }

private:
    std::shared_ptr<UserSessionManager> manager_;
};

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<CoreFactory::Inputs>& pendingSharedInputs() {
    static std::optional<CoreFactory::Inputs> inputs;
    return inputs;
}

std::unique_ptr<CoreFactory>& sharedFactory() {
    static std::unique_ptr<CoreFactory> factory;
    return factory;
}

} // namespace

CoreFactory::CoreFactory() : CoreFactory(Inputs{}) {}

CoreFactory::CoreFactory(Inputs inputs) : inputs_(std::move(inputs)) {
    if (!inputs_.database) inputs_.database = DBFactory::database();
    if (!inputs_.api) inputs_.api = APIFactory::shared();
    if (!inputs_.defaults) inputs_.defaults = platform::UserDefaults::standard();
    if (!inputs_.tokensKeychain) inputs_.tokensKeychain = std::make_shared<platform::Keychain>(tokensKeychainService);
    if (!inputs_.credentialsKeychain) {
        inputs_.credentialsKeychain = std::make_shared<platform::Keychain>(credentialsKeychainService);
    }
    if (!inputs_.passcodeKeychain) inputs_.passcodeKeychain = std::make_shared<platform::Keychain>(passcodeKeychainService);
    if (!inputs_.logger) inputs_.logger = LineLogger::shared();
    if (!inputs_.localAuthenticator) {
        localAuthenticator_ = std::make_shared<LocalAuthenticator>(
            std::make_shared<LocalPasscodeStorage>(inputs_.passcodeKeychain), std::make_shared<LocalPasscodeValidator>(),
            std::make_shared<LocalAuthenticatorCopy>());
        inputs_.localAuthenticator = localAuthenticator_;
    }
    if (!inputs_.launchAgentManager) {
        inputs_.launchAgentManager =
            std::make_shared<LaunchAgentManager>(LaunchAgentManager::defaultLocations(), inputs_.logger);
    }
    // The version the service judges is the one every request names in its User-Agent.
    if (!inputs_.currentVersion) inputs_.currentVersion = AppVersionManager::bundleVersion();
    if (!inputs_.updater && !inputs_.updateUserDriver) {
        inputs_.updater = std::make_shared<platform::PackageManagedUpdater>(inputs_.defaults);
    }
    if (!inputs_.makeAlwaysOnVPNManager) {
        inputs_.makeAlwaysOnVPNManager = [](std::weak_ptr<alwayson::AppConnection> receiver) {
            return std::make_shared<alwayson::AlwaysOnVPNManager>(alwaysOnHelperServiceName, applicationBundleIdentifier,
                                                                  std::move(receiver));
        };
    }

    sdkLogger_ = std::make_shared<SDKLogger>(LogFactory::sharedLogger());
    SDKLogger::install(sdkLogger_);

    auto& vpn = inputs_.vpn;
    if (!vpn.database) vpn.database = inputs_.database;
    if (!vpn.defaults) vpn.defaults = inputs_.defaults;
    if (!vpn.credentialsKeychain) vpn.credentialsKeychain = inputs_.credentialsKeychain;
    if (!vpn.appSettings) vpn.appSettings = makeAppSettings();
    if (!vpn.localAuthenticator) vpn.localAuthenticator = inputs_.localAuthenticator;
    if (!vpn.biometricsSetupWizard && inputs_.makeBiometricsSetupWizard && localAuthenticator_) {
        vpn.biometricsSetupWizard = inputs_.makeBiometricsSetupWizard(localAuthenticator_);
    }
}

bool CoreFactory::configureShared(Inputs inputs) {
    std::lock_guard lock(sharedMutex());
    if (sharedFactory()) return false;
    pendingSharedInputs() = std::move(inputs);
    return true;
}

CoreFactory& CoreFactory::shared() {
    std::lock_guard lock(sharedMutex());
    auto& factory = sharedFactory();
    if (!factory) {
        auto& pending = pendingSharedInputs();
        factory = std::make_unique<CoreFactory>(pending ? std::move(*pending) : Inputs{});
        pending.reset();
    }
    return *factory;
}

void CoreFactory::forceLaunchSingletons() {
    // 1. The data-update managers; each starts its own refresh cycle when made.
    serverBundlesUpdateManager();
    userServicesUpdateManager();
    twoFactorAuthMethodsUpdateManager();
    organizationSettingsUpdateManager();
    smartAccessNameUpdateManager();
    threatBlockDNSServersUpdateManager();
    userServicesCredentialsUpdateManager();
    customDNSServersUpdateManager();
    dspRulesSetUpdateManager();
    appVersionCheckUpdateManager();
    userLocationUpdateManager();
    // 2. The push channel.
    mqttDataUpdater()->start();
    // 3. Updates, the observers, device posture and the version check.
    autoUpdateManager();
    serverBundlesObserver();
    preferredVPNProtocolObserver();
    vpnSettingsChangeObserver();
    appStateObserver();
    organizationSettingsObserver();
    userServicesCredentialsObserver();
    customDNSServersObserver();
    dspService();
    appVersionManager();
    deviceSettingsTrackingService();
    // 4. The tunnel provider's status.
    systemExtensionMonitor();
}

// MARK: - Fresh objects

std::shared_ptr<AppSettings> CoreFactory::makeAppSettings() { return std::make_shared<AppSettings>(inputs_.defaults); }

std::shared_ptr<LocalUserSettingsStorage> CoreFactory::makeLocalUserSettingsStorage() {
    return std::make_shared<LocalUserSettingsStorage>(inputs_.database, std::make_shared<LocalUsersStorage>(inputs_.database));
}

std::shared_ptr<UserSettingsRepository> CoreFactory::makeUserSettingsRepository() {
    return std::make_shared<UserSettingsRepository>(makeLocalUserSettingsStorage());
}

std::shared_ptr<OrganizationSettingsRepository> CoreFactory::makeOrganizationSettingsRepository() {
    return std::make_shared<OrganizationSettingsRepository>(std::make_shared<LocalOrganizationSettingsStorage>(inputs_.database));
}

std::shared_ptr<AcknowledgedOrganizationSettingsRepository> CoreFactory::makeAcknowledgedOrganizationSettingsRepository() {
    return std::make_shared<AcknowledgedOrganizationSettingsRepository>(
        std::make_shared<LocalOrganizationSettingsStorage>(inputs_.database), inputs_.database);
}

std::shared_ptr<ThreatBlockDNSServersRepository> CoreFactory::makeThreatBlockDNSServersRepository() {
    return std::make_shared<ThreatBlockDNSServersRepository>(std::make_shared<LocalThreatBlockDNSServerStorage>(inputs_.database));
}

std::shared_ptr<DeviceSettingsRepository> CoreFactory::makeDeviceSettingsRepository() {
    return std::make_shared<DeviceSettingsRepository>(std::make_shared<LocalDeviceSettingsStorage>(inputs_.database));
}

std::shared_ptr<UserServicesRepository> CoreFactory::makeUserServicesRepository() {
    return std::make_shared<UserServicesRepository>(std::make_shared<LocalUserServicesStorage>(inputs_.database));
}

std::shared_ptr<DSPRulesSetRepository> CoreFactory::makeDSPRulesSetRepository() {
    return std::make_shared<DSPRulesSetRepository>(std::make_shared<LocalDSPRulesSetStorage>(inputs_.database));
}

std::shared_ptr<DSPComplianceRepository> CoreFactory::makeDSPComplianceRepository() {
    return std::make_shared<DSPComplianceRepository>(std::make_shared<LocalDSPComplianceStorage>(inputs_.database));
}

std::shared_ptr<AppDataLoader> CoreFactory::makeAppDataLoader() {
    auto provideKeys = inputs_.provideFerrowaveKeys;
    if (!provideKeys) {
        // Started, not waited for: its outcome is the keys manager's own business.
        provideKeys = [keys = sharedFerrowaveKeysManager()] { keys->generateAndUploadKeys(); };
    }
    return std::make_shared<AppDataLoader>(
        inputs_.api, std::make_shared<LocalUserServicesCredentialsStorage>(inputs_.database, inputs_.credentialsKeychain),
        inputs_.database, std::move(provideKeys));
}

// MARK: - Process-wide values outside the factory's list

std::shared_ptr<LocalTwoFactorConfigurationStorage> CoreFactory::sharedTwoFactorConfigurationStorage() {
    return once(sharedTwoFactorConfigurationStorage_,
                [&] { return std::make_shared<LocalTwoFactorConfigurationStorage>(inputs_.database); });
}

std::shared_ptr<OrganizationRepository> CoreFactory::sharedOrganizationRepository() {
    return once(sharedOrganizationRepository_,
                [&] { return std::make_shared<OrganizationRepository>(inputs_.api, makeAppSettings()); });
}

std::shared_ptr<ServersRepository> CoreFactory::sharedServersRepository() {
    return once(sharedServersRepository_, [&] {
        return std::make_shared<ServersRepository>(std::make_shared<LocalServerBundlesStorage>(inputs_.database),
                                                   std::make_shared<LocalUsersStorage>(inputs_.database),
                                                   makeUserSettingsRepository());
    });
}

std::shared_ptr<TwoFactorConfigurationRepository> CoreFactory::sharedTwoFactorConfigurationRepository() {
    return once(sharedTwoFactorConfigurationRepository_, [&] {
        return std::make_shared<TwoFactorConfigurationRepository>(sharedTwoFactorConfigurationStorage());
    });
}

// MARK: - Connection control

VPNFactory& CoreFactory::vpnFactory() {
    std::lock_guard lock(mutex_);
    if (!vpnFactory_) {
        auto& vpn = inputs_.vpn;
        if (!vpn.threatBlockConfigProvider) vpn.threatBlockConfigProvider = threatBlockManager();
        vpnLogger();
        if (!vpn.ssidProvider) ssidProvider();
        if (!vpn.reachabilityProvider) vpn.reachabilityProvider = networkStatusObserver();
        if (!vpn.reachabilityObserver) vpn.reachabilityObserver = std::make_shared<ReachabilityObserver>(vpn.logger);
        if (!vpn.workspaceStatusProvider) vpn.workspaceStatusProvider = workspaceStatusObserver();
        if (inputs_.useTunnelDrivers && (!vpn.ikeDriver || !vpn.openVPNDriver || !vpn.ferrowaveDriver)) {
            VPNDrivers::Inputs driverInputs;
            driverInputs.keysProvider = sharedFerrowaveKeysManager();
            driverInputs.tunnelSettingsProvider = makeUserSettingsRepository();
            driverInputs.logger = vpn.logger;
            if (const auto& local = LocalServiceSetting::current()) driverInputs.localLab = local->lab;
            auto drivers = VPNDrivers::make(std::move(driverInputs));
            if (!vpn.ikeDriver) vpn.ikeDriver = drivers.ike;
            if (!vpn.openVPNDriver) vpn.openVPNDriver = drivers.openVPN;
            if (!vpn.ferrowaveDriver) vpn.ferrowaveDriver = drivers.ferrowave;
        }
        if (!vpn.ikeDriver) vpn.ikeDriver = std::make_shared<UnavailableVPNDriver>("IKEv2");
        if (!vpn.openVPNDriver) vpn.openVPNDriver = std::make_shared<UnavailableVPNDriver>("OpenVPN");
        if (!vpn.ferrowaveDriver) vpn.ferrowaveDriver = std::make_shared<UnavailableVPNDriver>("Ferrowave");
        if (!vpn.authenticator) {
            auto organization = std::make_shared<LocalOrganizationSettingsStorage>(vpn.database);
            vpn.authenticator = std::make_shared<LocalVPNAuthenticator>(
                std::make_shared<LocalServerBundlesStorage>(vpn.database), vpn.localAuthenticator,
                [organization]() -> std::optional<std::vector<OrganizationSetting>> {
                    return organization->organizationSettings();
                },
                vpn.biometricsSetupWizard);
        }
        vpnFactory_ = std::make_unique<VPNFactory>(vpn);
    }
    return *vpnFactory_;
}

std::shared_ptr<ConnectionHelper> CoreFactory::connectionHelper() { return vpnFactory().connectionHelper(); }

std::shared_ptr<ConnectionManager> CoreFactory::connectionManager() { return vpnFactory().connectionManager(); }

std::shared_ptr<ConnectionHelperAdapter> CoreFactory::connectionHelperAdapter() {
    return once(connectionHelperAdapter_, [&] { return std::make_shared<ConnectionHelperAdapter>(connectionHelper()); });
}

std::shared_ptr<FerrowaveKeysManager> CoreFactory::sharedFerrowaveKeysManager() {
    return once(ferrowaveKeysManager_, [&] {
        FerrowaveKeysManager::Parts parts;
        parts.api = inputs_.api;
        parts.storage = std::make_shared<LocalFerrowaveKeysStorage>(inputs_.database, inputs_.credentialsKeychain);
        parts.defaults = inputs_.defaults;
        parts.logger = std::make_shared<AppLoggerVPNWrapperLogger>(LogFactory::sharedLogger());
        return FerrowaveKeysManager::make(std::move(parts));
    });
}

// MARK: - Network observation and reconnects

std::shared_ptr<VPNWrapperLogger> CoreFactory::vpnLogger() {
    std::lock_guard lock(mutex_);
    auto& logger = inputs_.vpn.logger;
    if (!logger) logger = std::make_shared<AppLoggerVPNWrapperLogger>(LogFactory::sharedLogger());
    return logger;
}

std::shared_ptr<SSIDProviderProtocol> CoreFactory::ssidProvider() {
    std::lock_guard lock(mutex_);
    auto& provider = inputs_.vpn.ssidProvider;
    if (!provider) provider = std::make_shared<WiFiInterfaceSSIDProvider>(ActiveInterfaceProvider::shared());
    return provider;
}

std::shared_ptr<NetworkStatusObserver> CoreFactory::networkStatusObserver() {
    return once(networkStatusObserver_, [&] {
        auto logger = vpnLogger();
        auto reachability = inputs_.reachability ? inputs_.reachability : NWReachablity::make(nullptr, logger);
        return NetworkStatusObserver::make(std::move(reachability), ssidProvider(), logger);
    });
}

std::shared_ptr<WorkspaceStatusObserver> CoreFactory::workspaceStatusObserver() {
    return once(workspaceStatusObserver_, [&] {
        auto observer = std::make_shared<WorkspaceStatusObserver>(inputs_.sleepWakeSource, vpnLogger());
        observer->startObserving();
        return observer;
    });
}

std::shared_ptr<ConnectionHelperControlAdapter> CoreFactory::connectionControl() {
    return once(connectionControl_, [&] { return std::make_shared<ConnectionHelperControlAdapter>(connectionHelper()); });
}

std::shared_ptr<AutoConnectManager> CoreFactory::autoConnectManager() {
    return once(autoConnectManager_, [&] {
        AutoConnectManager::Dependencies d;
        d.appStateManager = appStateManager();
        networkStatusObserver();
        d.userSettingsRepository = makeUserSettingsRepository();
        d.serversRepository = sharedServersRepository();
        d.serverPicker = std::make_shared<ServerPicker>();
        d.usersStorage = std::make_shared<LocalUsersStorage>(inputs_.database);
        d.connectionHelper = connectionControl();
        d.alwaysOnVPNConfiguration = alwaysOnVPNConditionProvider();
        d.validVPNStatusObserver = std::make_shared<ValidVPNStatusObserverAdapter>(
            std::make_shared<ValidVPNStatusObserver>(connectionManager(), vpnLogger()));
        d.appSettings = makeAppSettings();
        auto tallyra = this->tallyra();
        d.reportAutoConnect = [tallyra](const clientapi::ServerBundle& gateway) {
            tallyra->trackVPNEvent(TallyraAction::autoConnectToGateway, gateway);
        };
        d.logger = vpnLogger();
        return AutoConnectManager::make(std::move(d));
    });
}

std::shared_ptr<ServerBundlesObserver> CoreFactory::serverBundlesObserver() {
    return once(serverBundlesObserver_, [&] {
        return ServerBundlesObserver::make(sharedServersRepository(), connectionControl(), autoConnectManager(),
                                           makeUserSettingsRepository(), vpnLogger());
    });
}

std::shared_ptr<PreferredVPNProtocolObserver> CoreFactory::preferredVPNProtocolObserver() {
    return once(preferredVPNProtocolObserver_, [&] {
        return PreferredVPNProtocolObserver::make(sharedServersRepository(), connectionControl(), makeUserSettingsRepository());
    });
}

std::shared_ptr<VPNSettingsChangeObserver> CoreFactory::vpnSettingsChangeObserver() {
    return once(vpnSettingsChangeObserver_, [&] {
        auto observer = VPNSettingsChangeObserver::make(sharedServersRepository(), connectionControl(), vpnLogger());
        observer->startObserving();
        return observer;
    });
}

std::shared_ptr<UserLocationUpdateManager> CoreFactory::userLocationUpdateManager() {
    return once(userLocationUpdateManager_, [&] {
        auto session = userSessionManager();
        auto appState = appStateManager();
        return UserLocationUpdateManager::make<UserLocationUpdateManager>(
            inputs_.api, std::make_shared<LocalUsersStorage>(inputs_.database), session, appState, inputs_.defaults,
            vpnLogger());
    });
}

std::shared_ptr<TallyraHelper> CoreFactory::tallyra() {
    return once(tallyra_, [&] {
        return std::make_shared<TallyraHelper>(
            Tallyra::Dependencies{inputs_.api, std::make_shared<LocalUsersStorage>(inputs_.database), nullptr},
            sharedServersRepository(), connectionControl(), makeUserSettingsRepository());
    });
}

std::shared_ptr<SystemExtensionMonitor> CoreFactory::systemExtensionMonitor() {
    return once(systemExtensionMonitor_, [&] {
        return SystemExtensionMonitor::make(std::make_shared<SystemExtensionBundleService>(std::nullopt, vpnLogger()),
                                            vpnLogger());
    });
}

std::shared_ptr<ThreatBlockManager> CoreFactory::threatBlockManager() {
    return once(threatBlockManager_, [&] {
        return std::make_shared<ThreatBlockManager>(makeUserSettingsRepository(), makeOrganizationSettingsRepository(),
                                                    makeThreatBlockDNSServersRepository());
    });
}

// MARK: - The app-wide singletons

std::shared_ptr<UserSessionManager> CoreFactory::userSessionManager() {
    return once(userSessionManager_, [&] {
        UserSessionManager::Dependencies d;
        d.api = inputs_.api;
        d.appSettings = makeAppSettings();
        d.database = inputs_.database;
        d.usersStorage = std::make_shared<LocalUsersStorage>(inputs_.database);
        d.userServicesStorage = std::make_shared<LocalUserServicesStorage>(inputs_.database);
        d.tokensStorage = std::make_shared<LocalTokensStorage>(inputs_.tokensKeychain);
        d.credentialsStorage = std::make_shared<LocalUserServicesCredentialsStorage>(inputs_.database, inputs_.credentialsKeychain);
        d.organizationSettingsStorage = std::make_shared<LocalOrganizationSettingsStorage>(inputs_.database);
        d.twoFactorConfigurationStorage = sharedTwoFactorConfigurationStorage();
        d.passcodeStorage = std::make_shared<LocalPasscodeStorage>(inputs_.passcodeKeychain);
        d.userSettingsStorage = makeLocalUserSettingsStorage();
        d.dspRulesSetStorage = std::make_shared<LocalDSPRulesSetStorage>(inputs_.database);
        d.dspComplianceStorage = std::make_shared<LocalDSPComplianceStorage>(inputs_.database);
        d.appDataLoader = makeAppDataLoader();
        // The session reports its sign-outs to the analytics service.
        d.analytics = std::make_shared<Tallyra>(Tallyra::Dependencies{inputs_.api, d.usersStorage, nullptr});
        d.ferrowaveKeysManager = inputs_.ferrowaveKeysManager ? inputs_.ferrowaveKeysManager : sharedFerrowaveKeysManager();
        return UserSessionManager::make(std::move(d));
    });
}

std::shared_ptr<ServerBundlesUpdateManager> CoreFactory::serverBundlesUpdateManager() {
    return once(serverBundlesUpdateManager_, [&] {
        auto session = userSessionManager();
        return ServerBundlesUpdateManager::make<ServerBundlesUpdateManager>(
            inputs_.api, std::make_shared<LocalServerBundlesStorage>(inputs_.database), session, inputs_.database,
            inputs_.defaults);
    });
}

std::shared_ptr<UserServicesUpdateManager> CoreFactory::userServicesUpdateManager() {
    return once(userServicesUpdateManager_, [&] {
        auto session = userSessionManager();
        return UserServicesUpdateManager::make<UserServicesUpdateManager>(
            inputs_.api, std::make_shared<LocalUserServicesStorage>(inputs_.database), session, inputs_.database,
            inputs_.defaults);
    });
}

std::shared_ptr<OrganizationSettingsUpdateManager> CoreFactory::organizationSettingsUpdateManager() {
    return once(organizationSettingsUpdateManager_, [&] {
        auto session = userSessionManager();
        return OrganizationSettingsUpdateManager::make<OrganizationSettingsUpdateManager>(
            inputs_.api, std::make_shared<LocalOrganizationSettingsStorage>(inputs_.database), session, inputs_.database,
            inputs_.defaults);
    });
}

std::shared_ptr<SmartAccessNameUpdateManager> CoreFactory::smartAccessNameUpdateManager() {
    return once(smartAccessNameUpdateManager_, [&] {
        auto session = userSessionManager();
        return SmartAccessNameUpdateManager::make<SmartAccessNameUpdateManager>(inputs_.api, makeUserSettingsRepository(),
                                                                                session, inputs_.defaults);
    });
}

std::shared_ptr<AppStateManager> CoreFactory::appStateManager() {
    return once(appStateManager_, [&] {
        AppStateManager::Dependencies d;
        d.userServicesRepository = makeUserServicesRepository();
        d.userSessionManager = userSessionManager();
        d.connectionHelper = connectionHelperAdapter();
        d.serverBundlesStorage = sharedServersRepository();
        d.userSettingsRepository = makeUserSettingsRepository();
        d.appSettings = makeAppSettings();
        d.workspaceStatusProvider = inputs_.vpn.workspaceStatusProvider;
        if (inputs_.vpn.reachabilityProvider) d.currentNetworkStatus = inputs_.vpn.reachabilityProvider->currentStatus();
        d.validVPNStatusObserver = std::make_shared<ValidVPNStatusObserverAdapter>(
            std::make_shared<ValidVPNStatusObserver>(connectionManager(), inputs_.vpn.logger));
        d.logger = inputs_.logger;
        return AppStateManager::create(std::move(d));
    });
}

std::shared_ptr<MQTTDataUpdater> CoreFactory::mqttDataUpdater() {
    return once(mqttDataUpdater_, [&] {
        auto managers = MQTTDataUpdater::Managers::of(serverBundlesUpdateManager(), userServicesUpdateManager(),
                                                      organizationSettingsUpdateManager(), threatBlockDNSServersUpdateManager(),
                                                      userServicesCredentialsUpdateManager(), dspRulesSetUpdateManager());
        auto session = MQTTDataUpdater::Session::of(userSessionManager());
        auto service = MQTTService::make(std::make_shared<MQTTDataSource>(inputs_.api, makeAppSettings()),
                                         MQTTService::eventTopics());
        return MQTTDataUpdater::make(std::move(managers), std::move(session), std::move(service));
    });
}

std::shared_ptr<UpdaterDelegate> CoreFactory::updaterDelegate() {
    return once(updaterDelegate_, [&] {
        return std::make_shared<UpdaterDelegate>(makeAppSettings(), [] { return false; }, inputs_.logger);
    });
}

std::shared_ptr<AutoUpdateManager> CoreFactory::autoUpdateManager() {
    return once(autoUpdateManager_, [&] {
        auto delegate = updaterDelegate();
        if (!inputs_.updater) {
            platform::PackageKitUpdater::Options options;
            options.defaults = inputs_.defaults;
            inputs_.updater = std::make_shared<platform::PackageKitUpdater>(options, delegate, inputs_.updateUserDriver);
        }
        auto settings = makeOrganizationSettingsRepository();
        return AutoUpdateManager::create(
            inputs_.updater,
            [settings]() -> std::optional<std::vector<OrganizationSetting>> { return settings->organizationSettings(); },
            true, inputs_.logger);
    });
}

std::shared_ptr<TwoFactorAuthMethodsUpdateManager> CoreFactory::twoFactorAuthMethodsUpdateManager() {
    return once(twoFactorAuthMethodsUpdateManager_, [&] {
        auto session = userSessionManager();
        return TwoFactorAuthMethodsUpdateManager::make<TwoFactorAuthMethodsUpdateManager>(
            inputs_.api, sharedTwoFactorConfigurationStorage(), session, inputs_.database, inputs_.defaults);
    });
}

std::shared_ptr<UserServicesCredentialsUpdateManager> CoreFactory::userServicesCredentialsUpdateManager() {
    return once(userServicesCredentialsUpdateManager_, [&] {
        auto session = userSessionManager();
        return UserServicesCredentialsUpdateManager::make<UserServicesCredentialsUpdateManager>(
            inputs_.api, std::make_shared<LocalUserServicesCredentialsStorage>(inputs_.database, inputs_.credentialsKeychain),
            session, inputs_.database, inputs_.defaults);
    });
}

std::shared_ptr<LanguageManager> CoreFactory::languageManager() {
    return once(languageManager_, [] { return std::make_shared<LanguageManager>(); });
}

std::shared_ptr<ThreatBlockDNSServersUpdateManager> CoreFactory::threatBlockDNSServersUpdateManager() {
    return once(threatBlockDNSServersUpdateManager_, [&] {
        auto session = userSessionManager();
        return ThreatBlockDNSServersUpdateManager::make<ThreatBlockDNSServersUpdateManager>(
            inputs_.api, std::make_shared<LocalThreatBlockDNSServerStorage>(inputs_.database), session, inputs_.database,
            inputs_.defaults);
    });
}

std::shared_ptr<LocalNotificator> CoreFactory::localNotificator() {
    return once(localNotificator_, [&]() -> std::shared_ptr<LocalNotificator> {
        if (inputs_.notificator) return inputs_.notificator;
        auto notificator = std::make_shared<ModernLocalNotificator>(platform::UserNotificationCenter::current(), inputs_.logger);
        if (inputs_.onNotificationShow) notificator->setOnShow(inputs_.onNotificationShow);
        // Authorization and the category come before the observer exists.
        notificator->setUp();
        return notificator;
    });
}

std::shared_ptr<AppStateObserver> CoreFactory::appStateObserver() {
    return once(appStateObserver_, [&] {
        auto notificator = localNotificator();
        auto organizationSettings = makeOrganizationSettingsRepository();
        auto observer = std::make_shared<AppStateObserver>(AppStateObserver::Dependencies{
            .notificator = notificator,
            .appSettings = makeAppSettings(),
            .userSettingsRepository = makeUserSettingsRepository(),
            .appState = appStateManager()->statePublisher(),
            .reportConnection =
                [api = inputs_.api](const std::string& serverIp, const std::string& privateIp,
                                    clientapi::ServerProtocol serverProtocol, bool smartAccessEnabled) {
                    return logConnection(api, serverIp, privateIp, serverProtocol, smartAccessEnabled);
                },
            .organizationSettings = [organizationSettings] { return organizationSettings->organizationSettings(); },
            .isAnyWindowKey = inputs_.isAnyWindowKey,
            .transitionConfig = {},
            .logger = inputs_.logger,
        });
        observer->startObserving();
        return observer;
    });
}

std::shared_ptr<OrganizationSettingsObserver> CoreFactory::organizationSettingsObserver() {
    return once(organizationSettingsObserver_, [&] {
        OrganizationSettingsObserver::Dependencies d;
        d.organizationSettingsRepository = makeOrganizationSettingsRepository();
        d.acknowledgedOrganizationSettingsRepository = makeAcknowledgedOrganizationSettingsRepository();
        d.userSettingsRepository = makeUserSettingsRepository();
        d.deviceSettingsRepository = makeDeviceSettingsRepository();
        d.alwaysOnVPNConfiguration = alwaysOnVPNConfiguration();
        return OrganizationSettingsObserver::make(std::move(d));
    });
}

std::shared_ptr<UserServicesCredentialsObserver> CoreFactory::userServicesCredentialsObserver() {
    return once(userServicesCredentialsObserver_, [&] {
        return UserServicesCredentialsObserver::make(connectionHelperAdapter(), sharedServersRepository(),
                                                     makeUserSettingsRepository());
    });
}

std::shared_ptr<CustomDNSServersUpdateManager> CoreFactory::customDNSServersUpdateManager() {
    return once(customDNSServersUpdateManager_, [&] {
        auto session = userSessionManager();
        return CustomDNSServersUpdateManager::make<CustomDNSServersUpdateManager>(
            inputs_.api, std::make_shared<LocalCustomDNSServersStorage>(inputs_.database), session, inputs_.database,
            inputs_.defaults);
    });
}

std::shared_ptr<CustomDNSServersObserver> CoreFactory::customDNSServersObserver() {
    return once(customDNSServersObserver_, [&] {
        return CustomDNSServersObserver::make(std::make_shared<LocalCustomDNSServersStorage>(inputs_.database),
                                              sharedServersRepository(), connectionHelperAdapter());
    });
}

std::shared_ptr<DSPRulesSetUpdateManager> CoreFactory::dspRulesSetUpdateManager() {
    return once(dspRulesSetUpdateManager_, [&] {
        auto session = userSessionManager();
        return DSPRulesSetUpdateManager::make<DSPRulesSetUpdateManager>(
            inputs_.api, std::make_shared<LocalDSPRulesSetStorage>(inputs_.database), session,
            makeOrganizationSettingsRepository(), inputs_.database, inputs_.defaults);
    });
}

std::shared_ptr<DSPService> CoreFactory::dspService() {
    return once(dspService_, [&] {
        DSPService::Dependencies d;
        d.api = inputs_.api;
        d.rulesSetRepository = makeDSPRulesSetRepository();
        d.organizationSettingsRepository = makeOrganizationSettingsRepository();
        d.userSessionDataProvider = userSessionManager();
        d.complianceRepository = makeDSPComplianceRepository();
        d.defaults = inputs_.defaults;
        return DSPService::make(std::move(d));
    });
}

std::shared_ptr<DSPComplianceChecker> CoreFactory::dspComplianceChecker() {
    return once(dspComplianceChecker_, [&] {
        DSPComplianceChecker::Dependencies d;
        d.api = inputs_.api;
        d.rulesStorage = std::make_shared<LocalDSPRulesSetStorage>(inputs_.database);
        d.database = inputs_.database;
        d.userSessionDataProvider = userSessionManager();
        return DSPComplianceChecker::make(std::move(d));
    });
}

std::shared_ptr<AlwaysOnVPNStatusProvider> CoreFactory::alwaysOnVPNStatusProvider() {
    return once(alwaysOnVPNStatusProvider_, [&] { return AlwaysOnVPNStatusProvider::make(makeDeviceSettingsRepository(), sdkLogger_); });
}

std::shared_ptr<alwayson::AlwaysOnVPNManager> CoreFactory::alwaysOnVPNManager() {
    return once(alwaysOnVPNManager_, [&] {
        std::weak_ptr<alwayson::AppConnection> receiver = alwaysOnVPNStatusProvider();
        return inputs_.makeAlwaysOnVPNManager(std::move(receiver));
    });
}

std::shared_ptr<AlwaysOnVPNConfiguration> CoreFactory::alwaysOnVPNConfiguration() {
    return once(alwaysOnVPNConfiguration_, [&] {
        auto servers = std::make_shared<ServersRepositoryAllowedIPs>(sharedServersRepository());
        auto deviceSettings = makeDeviceSettingsRepository();
        auto manager = alwaysOnVPNManager();
        auto appState = appStateManager();
        return AlwaysOnVPNConfiguration::make(std::move(servers), std::move(deviceSettings), std::move(manager),
                                              std::move(appState), platform::DispatchQueue::main(),
                                              platform::DispatchQueue::makeSerial("AlwaysOnVPNConfiguration.allowedIPs"));
    });
}

std::shared_ptr<AlwaysOnVPNConditionProvider> CoreFactory::alwaysOnVPNConditionProvider() {
    return alwaysOnVPNConfiguration();
}

std::shared_ptr<PredefinedConfigProvider> CoreFactory::predefinedConfigProvider() {
    return once(predefinedConfigProvider_, [&] { return std::make_shared<PredefinedConfigProvider>(alwaysOnVPNManager()); });
}

std::shared_ptr<AppVersionCheckUpdateManager> CoreFactory::appVersionCheckUpdateManager() {
    return once(appVersionCheckUpdateManager_, [&] {
        return AppVersionCheckUpdateManager::make<AppVersionCheckUpdateManager>(inputs_.api, makeDeviceSettingsRepository(),
                                                                                inputs_.defaults);
    });
}

std::shared_ptr<AppVersionManager> CoreFactory::appVersionManager() {
    return once(appVersionManager_, [&] {
        auto deviceSettings = makeDeviceSettingsRepository();
        auto refresher = std::make_shared<AppVersionCheckRefresher>(appVersionCheckUpdateManager());
        auto session = std::make_shared<SessionForVersionCheck>(userSessionManager());
        return AppVersionManager::create(std::move(deviceSettings), std::move(refresher), std::move(session),
                                         inputs_.currentVersion, inputs_.logger);
    });
}

std::shared_ptr<DeepLinkManager> CoreFactory::deepLinkManager() {
    return once(deepLinkManager_, [&] { return std::make_shared<DeepLinkManager>(inputs_.logger); });
}

std::string CoreFactory::crashReporterAPIKey() {
    std::lock_guard lock(mutex_);
    if (!crashReportingSetting_) crashReportingSetting_ = CrashReportingSetting::shipped();
    return *crashReportingSetting_ ? (*crashReportingSetting_)->apiKey : std::string();
}

std::shared_ptr<platform::CrashReporter> CoreFactory::crashReporter() {
    return once(crashReporter_, [&] {
        if (!crashReportingSetting_) crashReportingSetting_ = CrashReportingSetting::shipped();
        platform::CrashReporter::Options options;
        options.reportsFolder = platform::Folders::applicationSupport() / platform::BundleInfo::identifier / "CrashReports";
        if (*crashReportingSetting_) options.serviceURL = (*crashReportingSetting_)->serviceURL;
        // Pointed at the stand-in, nothing may leave for the real service.
        if (const auto& local = LocalServiceSetting::current()) {
            options.serviceURL = local->apiBaseURL + "/v1/crash-reports";
            options.trustedCertificates = local->caCertificate;
        }
        return std::make_shared<platform::CrashReporter>(std::move(options));
    });
}

std::shared_ptr<LaunchAgentManager> CoreFactory::launchAgentManager() { return inputs_.launchAgentManager; }

std::shared_ptr<DeviceSettingsTrackingService> CoreFactory::deviceSettingsTrackingService() {
    return once(deviceSettingsTrackingService_, [&] {
        auto session = userSessionManager();
        auto alwaysOn = alwaysOnVPNConditionProvider();
        // make() starts observing and then runs the one-time migration.
        return DeviceSettingsTrackingService::make(DeviceSettingsTrackingService::Dependencies{
            .api = inputs_.api,
            .migrationStatusProvider = makeAppSettings(),
            .userSessionDataProvider = session,
            .userSettingsRepository = makeUserSettingsRepository(),
            .localAuthenticator = inputs_.localAuthenticator,
            .launchOnLoginStatusProvider = inputs_.launchAgentManager,
            .statusNotificationsStatusProvider = makeAppSettings(),
            .alwaysOnVPNConditionProvider = std::move(alwaysOn),
        });
    });
}

} // namespace velmora
