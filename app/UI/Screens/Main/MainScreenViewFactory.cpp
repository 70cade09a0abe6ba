/*
 * Connects the main screen to the running application. makeMainScreenServices takes objects from
 * the CoreFactory, wraps some of them in adapters for the screen's interfaces and packs the rest
 * into callbacks; the factory method then builds the view controller from the result. Calling it
 * again makes new adapters, but the three gateway providers are shared by the whole process.
 */
#include "UI/Screens/Main/MainScreenViewFactory.h"

#include "API/APIFactory.h"
#include "Auth/URLOpener.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Posture/Tallyra.h"
#include "UI/Screens/Main/Logic/AppGatewaysDataProvider.h"
#include "UI/Screens/Main/Logic/ConnectionHelperGatewayControl.h"
#include "UI/Screens/Main/Logic/DSPComplianceCheckerAdapter.h"
#include "UI/Screens/Main/Logic/ServerBundlesCatalogueRefresh.h"
#include "UI/Screens/Main/MainViewController.h"
#include "UI/Screens/Main/QtClipboard.h"
#include "UI/App/Application.h"
#include "VPN/ConnectionManager.h"

#include <mutex>

namespace velmora {

namespace {

// The three gateway providers are made once per process, like the core's singletons.
struct GatewayProviders {
    std::shared_ptr<OrganizationGatewaysDataProvider> organization;
    std::shared_ptr<PinnedGatewaysDataProvider> pinned;
    std::shared_ptr<SharedGatewaysDataProvider> shared;
};

// The first call decides which core the providers use; a different core passed later is ignored.
// call_once lets concurrent first calls wait until the providers are complete.
const GatewayProviders& gatewayProviders(CoreFactory& core) {
    static std::once_flag once;
    static GatewayProviders providers;
    std::call_once(once, [&core] {
        // All three get the same repository and the same app state manager, so they work from one
        // source.
        auto servers = core.sharedServersRepository();
        auto state = core.appStateManager();
        providers = {std::make_shared<OrganizationGatewaysDataProvider>(servers, state),
                     std::make_shared<PinnedGatewaysDataProvider>(servers, state),
                     std::make_shared<SharedGatewaysDataProvider>(servers, state)};
    });
    return providers;
}

} // namespace

// The stored callbacks capture the objects they need and not core, so they don't depend on the
// reference passed in.
MainScreenServices makeMainScreenServices(CoreFactory& core) {
    MainScreenServices services;
    services.appStateManager = core.appStateManager();
    services.connectionHelper = std::make_shared<ConnectionHelperGatewayControl>(core.connectionHelper());
    services.userSettingsRepository = core.makeUserSettingsRepository();
    services.urlOpener = std::make_shared<XdgURLOpener>();
    const auto& providers = gatewayProviders(core);
    services.organizationGatewaysDataProvider = providers.organization;
    services.pinnedGatewaysDataProvider = providers.pinned;
    services.sharedGatewaysDataProvider = providers.shared;
    services.serversUpdateManager = std::make_shared<ServerBundlesCatalogueRefresh>(core.serverBundlesUpdateManager());
    services.organizationSettingsRepository = core.makeOrganizationSettingsRepository();
    services.acknowledgedOrganizationSettingsRepository = core.makeAcknowledgedOrganizationSettingsRepository();
    auto versions = core.appVersionManager();
    services.appVersionStatus = [versions] { return versions->status(); };
    services.appSettings = core.makeAppSettings();
    // An API supplied through the core's inputs takes precedence over the process-wide one.
    auto api = core.inputs().api ? core.inputs().api : APIFactory::shared();
    auto tallyra = std::make_shared<Tallyra>(Tallyra::Dependencies{api, core.sharedServersRepository()->usersStorage, nullptr});
    // The screen reports only category and action; the remaining two arguments are left empty.
    services.sendEvent = [tallyra](const std::string& category, const std::string& action) {
        tallyra->sendEvent(category, action, std::nullopt, std::nullopt);
    };
    services.dspComplianceChecker = std::make_shared<DSPComplianceCheckerAdapter>(core.dspComplianceChecker());
    auto loader = core.makeAppDataLoader();
    services.loadUserServicesCredentials = [loader] { return loader->loadUserServicesCredentials(); };
    auto alwaysOn = core.alwaysOnVPNManager();
    services.pauseKillSwitch = [alwaysOn](std::function<void(bool)> completion) {
        // Without an always-on manager the answer is an immediate false, so a caller waiting for
        // the completion still gets one. This branch also accepts an empty completion.
        if (alwaysOn) {
            alwaysOn->pauseKillSwitch(std::move(completion));
        } else if (completion) {
            completion(false);
        }
    };
    services.alwaysOnStatus = platform::Publisher<AlwaysOnStatus>(core.alwaysOnVPNStatusProvider()->alwaysOnStatus);
    services.deviceSettingsRepository = core.makeDeviceSettingsRepository();
    auto monitor = core.systemExtensionMonitor();
    // Used for both the query and the change stream below, so the two cannot disagree on what
    // counts as deactivated.
    auto isDeactivated = [](const NetworkExtensionStatus& status) {
        return status.kind() == NetworkExtensionStatus::Case::deactivated;
    };
    // Reads the subject at call time, so the answer is the status at that moment.
    services.extensionStatus.isDeactivated = [monitor, isDeactivated] {
        return isDeactivated(monitor->statusSubject().value());
    };
    services.extensionStatus.deactivatedChanges =
        platform::Publisher<bool>(platform::Publisher<NetworkExtensionStatus>(monitor->statusSubject()).map(isDeactivated));
    // There may be no connection manager. helperStatus then keeps its default members, and code
    // using them has to allow for that. Otherwise both members read the same helperUnavailable
    // subject.
    if (auto connections = core.connectionManager()) {
        services.helperStatus.isUnavailable = [connections] { return connections->helperUnavailable.value(); };
        services.helperStatus.unavailableChanges = platform::Publisher<bool>(connections->helperUnavailable);
    }
    services.clipboard = std::make_shared<QtClipboard>();
    services.revealLogFile = [] { LogFactory::sharedLogger()->revealLogFile(); };
    services.terminate = [] { Application::terminate(); };
    return services;
}

// The core is requested here, when the screen is made, and not when the factory is created. The
// namespace qualifier is needed because this method hides the free function of the same name.
// release() hands the widget over as a raw pointer, so the caller must give it a parent or delete
// it.
QWidget* MainScreenViewFactory::makeMainViewController(std::weak_ptr<MainViewActionsHandlerDelegate> delegate) {
    return velmora::makeMainViewController(std::move(delegate), makeMainScreenServices(core_())).release();
}

} // namespace velmora
