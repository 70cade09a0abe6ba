/*
 * Builds the onboarding, two-factor and preferences coordinators out of one CoreFactory, mostly by
 * filling dependency structs with closures that run later. Because those closures hold the core by
 * reference, and some of the preferences ones hold this factory, both must outlive the
 * coordinators and windows made here. For onboarding, a two-factor service goes into the
 * authenticator, the authenticator into the screens, and the screens into the coordinator. For
 * preferences, the services feed a screens factory, and the window maker notes each new window in
 * preferencesWindow_, where two-factor alerts later look for their parent.
 */
#include "main/ApplicationScreensFactory.h"
#include "main/PreferencesTabMakers.h"

#include "API/APIFactory.h"
#include "Auth/LocalAuthenticator.h"
#include "Auth/LocalAuthenticatorCopy.h"
#include "Auth/LocalPasscodeValidator.h"
#include "platform/desktop/SystemLAContext.h"
#include "Auth/Authenticator.h"
#include "Auth/AuthenticatorListener.h"
#include "Auth/URLOpener.h"
#include "Auth/UserSessionManager.h"
#include "Auth/WebAuthUIPresenter.h"
#include "Composition/CoreFactory.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "Posture/Tallyra.h"
#include "TwoFactor/Auth2FAFlow.h"
#include "TwoFactor/Setup2FAFlow.h"
#include "TwoFactor/TwoFactorService.h"
#include "UI/Screens/2FA/TwoFactorAlertViewController.h"
#include "UI/Screens/2FA/TwoFactorWindowController.h"
#include "Models/OrganizationSettingLookups.h"
#include "UI/Screens/Dialogs/LocalPasscodePresenter.h"
#include "UI/Screens/Dialogs/TermsDialogController.h"
#include "UI/Screens/Preferences/Logic/PreferencesWindowCoordinator.h"
#include "UI/Screens/Preferences/PreferencesWindowController.h"
#include "VPN/ConnectionHelper.h"
#include "VPN/ConnectionManager.h"
#include "VPN/ServersRepository.h"
#include "UI/Screens/Onboarding/Logic/OnboardingCoordinator.h"
#include "UI/Screens/Main/AlwaysOnStatusView.h"
#include "UI/Screens/Onboarding/NavigationWindowView.h"
#include "UI/Screens/Onboarding/OnboardingScreens.h"

namespace velmora {

namespace {
std::shared_ptr<API> apiOf(CoreFactory& core) {
    // An API placed in the core's inputs wins over the shared one. The choice is made at each
    // call, so replacing the input reaches only the objects built afterwards.
    return core.inputs().api ? core.inputs().api : APIFactory::shared();
}
// The navigation window's always-on banner, over the app-wide always-on manager and status.
AlwaysOnStatusView* makeAlwaysOnBanner(CoreFactory& core, std::shared_ptr<URLOpener> urlOpener) {
    // The manager may be null, and the pause closure copes with that when it runs. The view comes
    // back as a bare pointer that nothing here keeps or deletes, so the caller must pass it on to
    // an owner.
    auto alwaysOn = core.alwaysOnVPNManager();
    auto pause = [alwaysOn](std::function<void(bool)> completion) {
        if (alwaysOn) {
            alwaysOn->pauseKillSwitch(std::move(completion));
        } else if (completion) {
            // Without a manager nothing can be paused, so the banner is told of the failure at
            // once instead of waiting for an answer. The check before it matters because calling
            // an empty std::function throws.
            completion(false);
        }
    };
    auto model = std::make_shared<AlwaysOnBannerModel>(pause, core.makeDeviceSettingsRepository(), std::move(urlOpener));
    return new AlwaysOnStatusView(model, platform::Publisher<AlwaysOnStatus>(core.alwaysOnVPNStatusProvider()->alwaysOnStatus));
}
// The analytics sender of the sign-in and two-factor flows.
std::shared_ptr<Tallyra> tallyraOf(CoreFactory& core) {
    // Each call builds a new sender with its own users storage over the core's database. The flows
    // that must share a sender therefore get it passed in, as makeTwoFactorService does.
    return std::make_shared<Tallyra>(
        Tallyra::Dependencies{apiOf(core), std::make_shared<LocalUsersStorage>(core.inputs().database), nullptr});
}
} // namespace

ApplicationScreensFactory::ApplicationScreensFactory(CoreFactory& core) : core_(core) {
    // Filled here so that the makers are in place before makePreferencesCoordinator hands them to
    // its screens factory.
    preferencesScreens = makePreferencesTabMakers(core);
}

// Both flows get the same API and the same analytics sender, and the service gets those two as
// well. The presenters are passed weakly, so the caller must keep them alive while a flow is to
// show anything. A caller that runs only set-ups passes an empty sign-in presenter.
std::shared_ptr<TwoFactorService> ApplicationScreensFactory::makeTwoFactorService(
    std::weak_ptr<Auth2FAFlowUIPresenter> authPresenter, std::weak_ptr<Setup2FAFlowUIPresenter> setupPresenter) {
    auto api = apiOf(core_);
    auto tallyra = tallyraOf(core_);
    auto authFlow = std::make_shared<Auth2FAFlow>(api, tallyra, std::move(authPresenter));
    auto setupFlow = std::make_shared<Setup2FAFlow>(api, core_.makeAppSettings(), core_.makeOrganizationSettingsRepository(),
                                                    core_.sharedTwoFactorConfigurationRepository(), tallyra,
                                                    std::move(setupPresenter));
    return std::make_shared<TwoFactorService>(api, authFlow, setupFlow, tallyra);
}

std::shared_ptr<TwoFactorCoordinatorProtocol> ApplicationScreensFactory::makeTwoFactorCoordinator(
    std::weak_ptr<TwoFactorCoordinatorDelegate> delegate) {
    auto sessions = core_.userSessionManager();
    // The namespace is spelled out because the member function of the same name would hide the
    // free one. The null argument is the close callback, which only the preferences' version of
    // this call supplies.
    return velmora::makeTwoFactorCoordinator(std::move(delegate), TwoFactorCoordinator::Session::of(sessions), nullptr,
                                             core_.sharedOrganizationRepository()->storage, makeNavigationWindow());
}

// Returns a maker, not a window. The banner is created inside the closure, so each window gets a
// view of its own, while the always-on manager and status behind it stay the core's.
NavigationWindowMaker ApplicationScreensFactory::makeNavigationWindow() {
    // Onboarding and every two-factor flow show in this window, always-on banner included.
    return [&core = core_] { return NavigationWindowView::makeWindow(makeAlwaysOnBanner(core, std::make_shared<XdgURLOpener>())); };
}

std::shared_ptr<OnboardingCoordinatorProtocol> ApplicationScreensFactory::makeOnboardingCoordinator(
    std::weak_ptr<OnboardingCoordinatorDelegate> delegate, std::shared_ptr<TwoFactorCoordinatorProtocol> twoFactorPresenter) {
    auto organizations = core_.sharedOrganizationRepository();
    auto sessions = core_.userSessionManager();
    auto appSettings = core_.makeAppSettings();
    auto urlOpener = std::make_shared<XdgURLOpener>();

    // The coordinator presents both the sign-in's second factor and a set-up the sign-in asks for.
    auto twoFactorService = makeTwoFactorService(twoFactorPresenter, twoFactorPresenter);
    // The presenter is created first because the authenticator takes it in its constructor. The
    // link back, from presenter to authenticator, can only be set once the authenticator exists.
    auto webPresenter = std::make_shared<WebAuthUIPresenter>(urlOpener);
    auto authenticator = std::make_shared<Authenticator>(organizations, apiOf(core_), sessions, webPresenter,
                                                         std::make_shared<AuthenticatorListener>(), twoFactorService);
    webPresenter->delegate = authenticator;

    OnboardingScreens::Dependencies screens;
    screens.organizationRepository = organizations;
    screens.authenticator = authenticator;
    screens.appSettings = appSettings;
    screens.urlOpener = urlOpener;
    screens.analytics = tallyraOf(core_);
    auto predefined = core_.predefinedConfigProvider();
    // A bare pointer into the provider's configuration, not a copy, so that configuration must
    // stay in place as long as the screens use it. Null means there is no predefined organization.
    screens.predefinedOrganization = predefined ? &predefined->organization : nullptr;
    std::weak_ptr<ConnectionHelper> helper = core_.connectionHelper();
    // The helper is held weakly, so the screens don't prolong its life. If it has gone by the time
    // a profile is asked for, onFailure is called so that the screen still gets an answer. A real
    // failure arrives the same way: its exception is dropped, since the screen's callback takes no
    // argument.
    screens.createVPNProfile = [helper](std::function<void()> onSuccess, std::function<void()> onFailure) {
        auto strong = helper.lock();
        if (!strong) {
            if (onFailure) onFailure();
            return;
        }
        strong->createVPNProfile(std::move(onSuccess), [onFailure](std::exception_ptr) {
            if (onFailure) onFailure();
        });
    };
    // No system extension to install here: the provider program is started per tunnel.
    screens.activateSystemExtension = [] {};

    OnboardingCoordinator::Dependencies dependencies;
    dependencies.usersStorage = sessions->sessionUsersStorage();
    dependencies.userSettingsRepository = core_.makeUserSettingsRepository();
    std::weak_ptr<UserSessionManager> weakSessions = sessions;
    dependencies.logout = [weakSessions](bool initiatedByUser) {
        if (auto strong = weakSessions.lock()) strong->logout(initiatedByUser);
    };
    std::weak_ptr<AppVersionManager> versions = core_.appVersionManager();
    dependencies.appVersionStatus = [versions] {
        auto strong = versions.lock();
        // With the manager gone the version counts as supported, so a missing answer can't hold
        // the member up as an outdated program would.
        return strong ? strong->status() : AppVersionCheck::Status::supported;
    };
    // This moves the screens' dependencies away, so each field of them has to be set above this
    // line.
    dependencies.screens = std::make_shared<OnboardingScreens>(std::move(screens));
    dependencies.termsDialog = std::make_shared<TermsDialogController>();
    dependencies.urlOpener = urlOpener;
    dependencies.makeWindow = makeNavigationWindow();

    auto coordinator = OnboardingCoordinator::make(std::move(dependencies));
    coordinator->delegate = std::move(delegate);
    return coordinator;
}

void ApplicationScreensFactory::setupTwoFactorMethod(std::shared_ptr<TwoFactorCoordinatorProtocol> coordinator,
                                                     const TwoFactorAuthMethod& method) {
    // Without a coordinator there is nowhere to show the set-up, so none is started.
    if (!coordinator) return;
    // Only the set-up presenter is given, as no sign-in takes place here. The service takes it
    // weakly, so the coordinator's owner has to keep it while its screens are up.
    auto service = makeTwoFactorService({}, coordinator);
    // The screens on show keep the flow; its outcome is shown by them. Nothing here holds
    // the service, which holds the flow: the flow keeps the promise's seal, so that would
    // be a cycle outliving a set-up the member walks away from.
    service->setupMethod(method).catchError([](std::exception_ptr) {});
}

void ApplicationScreensFactory::presentTwoFactorAlert(const TwoFactorAlert& alert) {
    // Stays empty when the alert has no secondary title, even if a secondary action is set: the
    // title alone decides whether there is a second choice.
    std::optional<TwoFactorAlertAction> secondary;
    if (alert.secondaryTitle) {
        secondary = TwoFactorAlertAction{*alert.secondaryTitle, alert.secondaryAction};
    }
    // The parent can be null in two ways: the alert didn't ask for the preferences window, or it
    // did and that window isn't open now. In the second case the alert is still presented, only
    // without a parent.
    QWidget* parent = alert.parent == TwoFactorAlert::Parent::preferencesWindow ? preferencesWindow() : nullptr;
    velmora::presentTwoFactorAlert(parent, alert.title, alert.subtitle,
                                   TwoFactorAlertAction{alert.primaryTitle, alert.primaryAction}, secondary, false);
}

QWidget* ApplicationScreensFactory::preferencesWindow() const {
    auto controller = preferencesWindow_.lock();
    // A live controller isn't enough, as it can outlast its window being closed. Both the lock and
    // isOpen must succeed before the window may serve as a parent.
    return controller && controller->isOpen() ? controller->window() : nullptr;
}

std::shared_ptr<LocalAuthenticator> ApplicationScreensFactory::localAuthenticator() {
    // The application's own, whose passcode screens the app coordinator presents.
    if (auto shared = core_.localAuthenticator()) return shared;
    // The fallback is built on first use and kept, so later calls return the same authenticator
    // and presenter. The core is asked first on each call, so an authenticator it gains later
    // takes precedence over this one.
    if (!localAuthenticator_) {
        localAuthenticator_ = std::make_shared<LocalAuthenticator>(
            std::make_shared<LocalPasscodeStorage>(core_.inputs().passcodeKeychain), std::make_shared<LocalPasscodeValidator>(),
            std::make_shared<LocalAuthenticatorCopy>());
        passcodePresenter_ = std::make_shared<LocalPasscodePresenter>();
        localAuthenticator_->setupUIPresenter = passcodePresenter_;
        localAuthenticator_->authUIPresenter = passcodePresenter_;
    }
    return localAuthenticator_;
}

// Gathers what the preferences screens need. Repositories are passed as makers that ask the core
// when called, while managers are mostly looked up once, here, and captured.
PreferencesServices ApplicationScreensFactory::makePreferencesServices() {
    CoreFactory& core = core_;
    PreferencesServices s;
    s.makeUserSettingsRepository = [&core] { return core.makeUserSettingsRepository(); };
    s.makeOrganizationSettingsRepository = [&core] { return core.makeOrganizationSettingsRepository(); };
    s.makeThreatBlockDNSServersRepository = [&core] { return core.makeThreatBlockDNSServersRepository(); };
    s.makeDeviceSettingsRepository = [&core] { return core.makeDeviceSettingsRepository(); };
    s.makeAppSettings = [&core] { return core.makeAppSettings(); };
    auto alwaysOn = core.alwaysOnVPNConfiguration();
    // One object fills both roles, so the condition and the configuration can't drift apart.
    s.killSwitchCondition = alwaysOn;
    s.killSwitchConfiguration = alwaysOn;
    std::weak_ptr<AppVersionManager> versions = core.appVersionManager();
    s.appVersionStatus = [versions] {
        auto strong = versions.lock();
        return strong ? strong->status() : AppVersionCheck::Status::supported;
    };
    // The factory's one switch: the device-settings report reads the entry it writes.
    s.launchAgent = core.launchAgentManager();
    auto connections = core.connectionManager();
    // Without a connection manager the screens see a default-constructed status.
    s.vpnStatus = [connections] { return connections ? connections->status() : VPNStatus(); };
    s.tallyra = tallyraOf(core);
    s.localAuthenticator = localAuthenticator();
    // Whether this machine can check a fingerprint now (a reader with an enrolled finger).
    s.biometricsAvailable = [] {
        // The error is required by the call but dropped, since the screens need only yes or no. A
        // context is made per call, so the answer isn't one remembered from start-up.
        std::optional<platform::LAError> error;
        return platform::SystemLAContext::make()->canEvaluatePolicy(
            platform::LAPolicy::deviceOwnerAuthenticationWithBiometrics, error);
    };
    std::weak_ptr<ConnectionHelper> helper = core.connectionHelper();
    s.deleteVPNProfilePassword = [helper](bool keepWhileConnected) {
        if (auto strong = helper.lock()) strong->deleteVPNProfilePassword(keepWhileConnected);
    };
    auto sessions = core.userSessionManager();
    auto users = sessions->sessionUsersStorage();
    // Looks the user up at each call, so the address follows a change of member. Empty when there
    // is no storage or nobody is signed in.
    s.email = [users]() -> std::optional<std::string> {
        auto user = users ? users->currentUser() : std::nullopt;
        return user ? user->email : std::nullopt;
    };
    std::weak_ptr<UserSessionManager> weakSessions = sessions;
    s.logout = [weakSessions](bool initiatedByUser) {
        if (auto strong = weakSessions.lock()) strong->logout(initiatedByUser);
    };
    s.accountDataProvider = std::make_shared<AccountDataProvider>(core.sharedTwoFactorConfigurationRepository(),
                                                                  core.makeOrganizationSettingsRepository());
    return s;
}

std::shared_ptr<PreferencesCoordinator> ApplicationScreensFactory::makePreferencesCoordinator(
    std::weak_ptr<PreferencesCoordinatorDelegate> delegate) {
    CoreFactory& core = core_;
    auto factory = std::make_shared<PreferencesScreensFactory>(makePreferencesServices());
    factory->screens = preferencesScreens;

    PreferencesWindowCoordinator::Dependencies d;
    // Runs when the coordinator wants a window. It captures this in order to record the window,
    // and shares the screens factory, which has to live on for as long as screens can be made.
    d.makeWindow = [this, factory](const std::vector<PreferencesToolbarItem>& items,
                                   std::weak_ptr<PreferencesWindowControllerDelegate> controllerDelegate,
                                   std::weak_ptr<PreferencesWindowDelegate> windowDelegate) {
        PreferencesScreensFactory::Context context;
        context.windowDelegate = controllerDelegate;
        if (auto coordinator = controllerDelegate.lock()) {
            // The same coordinator also serves the account screen, if it implements that
            // interface. Otherwise the cast gives null and the screen has no two-factor delegate.
            context.twoFactorDelegate = std::dynamic_pointer_cast<AccountViewController2FADelegate>(coordinator);
        }
        // Screens are made per toolbar item through this closure, which keeps its own copy of the
        // context, as the local one ends with this call.
        auto controller = PreferencesWindowController::makePreferencesWindowController(
            items, controllerDelegate, windowDelegate,
            [factory, context](PreferencesToolbarItem item) { return factory->makeScreen(item, context); });
        // Only a weak note for preferencesWindow(): the returned controller belongs to the caller.
        // A second window replaces the first as the parent of alerts.
        preferencesWindow_ = controller;
        return controller;
    };
    // Reads the stored settings anew at each call, so a refresh that changes them shows without
    // rebuilding the coordinator.
    d.isSmartAccessEnabled = [&core] { return isSmartAccessEnabled(core.makeOrganizationSettingsRepository()->organizationSettings()); };
    d.gatewayAllowsSmartAccess = [&core] { return core.sharedServersRepository()->hasSmartAccessBundles(); };
    d.tallyra = tallyraOf(core);
    auto organizationUpdates = core.organizationSettingsUpdateManager();
    d.refreshOrganizationSettings = [organizationUpdates](std::function<void(bool)> onUpdate) {
        organizationUpdates->update(true, std::move(onUpdate));
    };
    auto serviceUpdates = core.userServicesUpdateManager();
    d.refreshUserServices = [serviceUpdates](std::function<void(bool)> onUpdate) {
        serviceUpdates->update(true, std::move(onUpdate));
    };
    auto methodUpdates = core.twoFactorAuthMethodsUpdateManager();
    d.refreshTwoFactorMethods = [methodUpdates](std::function<void(bool)> onUpdate) {
        methodUpdates->update(true, std::move(onUpdate));
    };
    auto methods = core.sharedTwoFactorConfigurationRepository();
    d.storedTwoFactorMethods = [methods] { return methods->authMethods(); };
    auto sessions = core.userSessionManager();
    std::weak_ptr<UserSessionManager> weakSessions = sessions;
    d.logout = [weakSessions](bool initiatedByUser) {
        if (auto strong = weakSessions.lock()) strong->logout(initiatedByUser);
    };
    auto organizationStore = core.sharedOrganizationRepository()->storage;
    // The window maker is captured once, but each coordinator calls it for a window of its own.
    // Unlike makeTwoFactorCoordinator above, this passes on onClose, so the preferences learn when
    // the flow's window closes.
    d.makeTwoFactorCoordinator = [sessions, organizationStore, makeWindow = makeNavigationWindow()](
                                     std::weak_ptr<TwoFactorCoordinatorDelegate> twoFactorDelegate, std::function<void()> onClose) {
        return velmora::makeTwoFactorCoordinator(std::move(twoFactorDelegate), TwoFactorCoordinator::Session::of(sessions),
                                                 std::move(onClose), organizationStore, makeWindow);
    };
    // Each call gives a new service with its own flows. The sign-in presenter is empty, because
    // from the preferences methods are set up, not used to sign in.
    d.makeTwoFactorService = [this](const std::shared_ptr<TwoFactorCoordinator>& presenter) {
        return makeTwoFactorService({}, presenter);
    };
    d.presentTwoFactorAlert = [this](const TwoFactorAlert& alert) { presentTwoFactorAlert(alert); };
    return PreferencesWindowCoordinator::make(std::move(delegate), std::move(d));
}

} // namespace velmora
