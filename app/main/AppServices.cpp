#include "main/AppServices.h"

#include "Composition/CoreFactory.h"
#include "Core/Logger/LogFactory.h"
#include "UI/Screens/Dialogs/LocalPasscodePresenter.h"
#include "VPN/SystemExtensionManager.h"

#include "platform/desktop/PackageKitUpdater.h"

namespace velmora {

AppShell::Services makeAppServices() {
    CoreFactory& factory = CoreFactory::shared();
    auto logger = LineLogger::shared();

    AppShell::Services services;
    services.logger = logger;
    services.appSettings = factory.makeAppSettings();
    services.deepLinkManager = factory.deepLinkManager();
    services.appState = factory.appStateManager()->statePublisher();
    services.currentStatus = [&factory] { return factory.connectionManager()->status(); };
    services.disconnect = [&factory] { factory.connectionHelper()->disconnect(); };
    services.forceSingletons = [&factory] { factory.forceLaunchSingletons(); };
    services.crashReporter = factory.crashReporter();
    services.crashReporterAPIKey = factory.crashReporterAPIKey();

    auto& coordinator = services.coordinator;
    auto users = factory.userSessionManager()->sessionUsersStorage();
    coordinator.hasCurrentUser = [users] { return users && users->currentUser().has_value(); };
    auto methods = factory.sharedTwoFactorConfigurationStorage();
    coordinator.storedTwoFactorMethods = [methods]() -> std::optional<std::vector<TwoFactorAuthMethod>> {
        auto stored = methods->authMethods();
        if (stored.empty()) return std::nullopt;
        return stored;
    };
    auto twoFactorUpdates = factory.twoFactorAuthMethodsUpdateManager();
    coordinator.refreshTwoFactorMethods = [twoFactorUpdates] {
        twoFactorUpdates->invalidate();
        twoFactorUpdates->updateIfNeeded();
    };
    // No system extension to install here: the provider program is started per tunnel.
    coordinator.installSystemExtension = [](std::function<void()> done) { done(); };
    coordinator.stopConnection = [&factory] { factory.connectionManager()->stop(); };
    coordinator.userLocationUpdateStep = [logger] {
        logger->info("[UserSessionManager] Will skip user location update because DSP Location specific policy is enabled");
    };
    coordinator.attachDelegates = [&factory](const std::shared_ptr<AppCoordinator>& appCoordinator) {
        factory.connectionHelper()->setDelegate(std::weak_ptr<PopoverDelegate>(appCoordinator));
    };

    auto tallyra = factory.tallyra();
    coordinator.track = [tallyra](TallyraCategory category, TallyraAction action, std::optional<std::string> text,
                                  std::optional<TallyraTwoFactorAction> kind) {
        tallyra->track(TallyraEvent{category, action}, std::move(text), kind);
    };
    // The passcode window asks for the local passcode when a connection to one of the
    // organization's gateways must be confirmed, and while it is set up or changed.
    if (auto authenticator = factory.localAuthenticator()) {
        auto passcodes = std::make_shared<LocalPasscodePresenter>();
        coordinator.attachLocalAuthenticator = [authenticator, passcodes](const std::shared_ptr<AppCoordinator>&) {
            authenticator->setupUIPresenter = passcodes;
            authenticator->authUIPresenter = passcodes;
        };
    }

    auto updater = factory.autoUpdateManager()->updater;
    services.canCheckForUpdates = [updater] { return updater && updater->canCheckNow(); };
    // Only the package service's updater can tell why it never checks (no package installed
    // this program); the never-checking one of tests has nothing to say.
    auto packageKit = std::dynamic_pointer_cast<platform::PackageKitUpdater>(updater);
    services.updatesUnavailableReason = [packageKit]() -> std::optional<std::string> {
        return packageKit ? packageKit->unavailableSummary() : std::nullopt;
    };
    services.watchUpdatesAvailability = [packageKit](std::function<void()> changed) {
        if (packageKit) packageKit->setAvailabilityObserver(std::move(changed));
    };
    services.checkForUpdates = [updater] {
        if (updater) updater->checkWithUserInterface();
    };
    // Showing the log first asks for the tunnel provider's properties, whose answer the
    // manager logs: the file then tells which provider was installed.
    auto extensions = SystemExtensionManager::make(std::make_shared<SystemExtensionBundleService>());
    LogFactory::sharedLogger()->setExtensionPropertiesRequest(
        [extensions] { extensions->submitRequest(SystemExtensionRequestType::properties); });
    services.revealActivityLog = [] { LogFactory::sharedLogger()->revealLogFile(); };
    // No uninstallExtension: the tunnel provider is a program of the installed package that
    // the tunnel service starts per connection, so there is nothing of it to remove apart
    // from the package itself, and the status menu leaves the Shift item out.
    return services;
}

} // namespace velmora
