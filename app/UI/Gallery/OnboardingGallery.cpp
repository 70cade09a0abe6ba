// The onboarding, sign-in and passcode screens in their states, for the gallery.

#include "UI/Gallery/OnboardingGallery.h"

#include "API/B2BException.h"
#include "Auth/LocalAuthenticatorError.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Core/AppSettings.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Dialogs/LocalPasscodeViewController.h"
#include "UI/Screens/Dialogs/OnboardingDialogView.h"
#include "UI/Screens/Main/AlwaysOnStatusView.h"
#include "UI/Screens/Onboarding/AccountLoginViewController.h"
#include "UI/Screens/Onboarding/ChooseLoginViewController.h"
#include "UI/Screens/Dialogs/CriticalVersionViewController.h"
#include "UI/Screens/Onboarding/EnvironmentSelectorView.h"
#include "UI/Screens/Onboarding/NavigationWindowView.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"
#include "UI/Screens/Onboarding/PermissionViewController.h"
#include "UI/Screens/Onboarding/SocialLoginViewController.h"
#include "UI/Screens/Onboarding/WelcomeViewController.h"

#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/RunLoop.h"

#include "GallerySupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace velmora {

namespace {

void pump(int milliseconds) { gallery::pump(milliseconds); }

struct Organization : OrganizationStore {
    std::optional<std::string> organizationId() const override { return "acme-labs"; }
};

// Grabs at once without running the event loop, so callers must pump first. The window scenes call
// it directly, since shoot would delete the view that the window still uses.
bool save(QWidget& widget, const QDir& out, const QString& name) {
    return gallery::writePNG(widget.grab().toImage(), out, name);
}

// Takes ownership: the widget is deleted on return, so the raw pointers that callers and their
// before steps keep are good only during the call. The screen gets 30 ms to appear, then before()
// changes it if there is such a step, and 300 ms more let the change show.
bool shoot(QWidget* widget, const QDir& out, const QString& name, const std::function<void()>& before = {}) {
    std::unique_ptr<QWidget> owner(widget);
    widget->show();
    pump(30);
    if (before) before();
    pump(300);
    return save(*widget, out, name);
}

// The body ignores its seal, neither fulfilling nor rejecting, so a screen waiting on the promise
// can be pictured in its waiting state.
template <typename T>
platform::Promise<T> pending() {
    return platform::Promise<T>([](platform::Seal<T>) {});
}

// Chooses what submit() meets. True gives a promise that stays pending, so despite the parameter's
// name no sign-in methods arrive and the screen keeps loading; false gives one already rejected
// with organizationNotFound. The flag is captured by copy, as the model calls the lambda after
// this function has returned.
std::shared_ptr<WelcomeViewModel> welcomeModel(bool answer) {
    return std::make_shared<WelcomeViewModel>(
        [answer](const std::string&) {
            if (answer) return pending<std::vector<AuthMethod>>();
            return platform::Promise<std::vector<AuthMethod>>::rejected(std::make_exception_ptr(
                B2BException(B2BException::Case::organizationNotFound, 1001, localizedAPIErrorMessage(1001))));
        },
        nullptr);
}

QWidget* sized(QWidget* widget, int width, int height) {
    widget->setFixedSize(width, height);
    return widget;
}

// Makes a new controller and model for each picture, since shoot deletes the screen and a used
// model would carry its text over. The organization and settings objects are shared by all five.
bool welcomeScenes(const QDir& out) {
    auto organization = std::make_shared<Organization>();
    auto settings = std::make_shared<AppSettings>();
    bool ok = true;
    // shoot is called before && looks at ok; the other way round, the first failed picture would
    // skip all that follow.
    ok = shoot(sized(new WelcomeViewController(organization, welcomeModel(true), settings, nullptr), 500, 350), out,
               "onboarding-welcome") && ok;
    {
        auto* screen = new WelcomeViewController(organization, welcomeModel(true), settings, nullptr);
        ok = shoot(sized(screen, 500, 350), out, "onboarding-welcome-invalid", [screen] {
            // Ends the editing without submitting, so the picture shows what the screen says of
            // the text itself, with the lookup left out of it.
            screen->model().textDidChange("north wind");
            screen->model().textDidEndEditing();
        }) && ok;
    }
    {
        auto* screen = new WelcomeViewController(organization, welcomeModel(true), settings, nullptr);
        ok = shoot(sized(screen, 500, 350), out, "onboarding-welcome-loading", [screen] {
            // Steps drive the model directly instead of typing. The lookup started by submit()
            // stays pending, so the screen is caught while loading.
            screen->model().textDidChange("acme-labs");
            screen->model().submit();
        }) && ok;
    }
    {
        // Takes the same steps as the loading picture; only the false here differs, so submit()
        // meets the rejection and the error has the 300 ms after the step to appear.
        auto* screen = new WelcomeViewController(organization, welcomeModel(false), settings, nullptr);
        ok = shoot(sized(screen, 500, 350), out, "onboarding-welcome-unknown-organization", [screen] {
            screen->model().textDidChange("nobody");
            screen->model().submit();
        }) && ok;
    }
    {
        auto* screen = new WelcomeViewController(organization, welcomeModel(true), settings, nullptr);
        ok = shoot(sized(screen, 500, 350), out, "onboarding-welcome-selector-shown",
                   [screen] { screen->environmentSelectorView()->invisibleButton()->click(); }) && ok;
    }
    return ok;
}

bool chooseScenes(const QDir& out) {
    auto organization = std::make_shared<Organization>();
    bool ok = true;
    // The number in each name is how many methods the screen is given: none, one and six.
    const std::vector<std::pair<QString, std::vector<AuthMethod>>> sets{
        {"onboarding-choose-login-0", {}},
        {"onboarding-choose-login-1", {AuthMethod::okta}},
        {"onboarding-choose-login-6",
         {AuthMethod::account, AuthMethod::google, AuthMethod::entraID, AuthMethod::okta, AuthMethod::oneLogin,
          AuthMethod::jumpCloud}},
    };
    for (const auto& [name, methods] : sets) {
        ok = shoot(sized(new ChooseLoginViewController(organization, methods, {}), 500, 350), out, name) && ok;
    }
    return ok;
}

bool socialScenes(const QDir& out) {
    auto organization = std::make_shared<Organization>();
    bool ok = true;
    // The sign-in promise stays pending and the second callback does nothing, so a press on
    // sign-in leaves the model waiting for as long as the picture needs.
    auto make = [] (AuthMethod method) {
        return std::make_shared<SocialLoginViewModel>(
            method, false, [](const std::string&) { return pending<AuthenticatorOutput>(); }, [] {}, nullptr);
    };
    ok = shoot(sized(new SocialLoginViewController(organization, make(AuthMethod::google)), 500, 350), out,
               "onboarding-social-google") && ok;
    {
        auto* screen = new SocialLoginViewController(organization, make(AuthMethod::okta));
        ok = shoot(sized(screen, 500, 350), out, "onboarding-social-okta-login-issue", [screen] {
            // The order matters: the app becomes active again while the sign-in is still pending,
            // as when someone comes back without finishing it, and that is the login-issue case.
            // Without the press first there would be no sign-in under way.
            screen->model().signInPressed();
            screen->model().applicationDidBecomeActive();
        }) && ok;
    }
    return ok;
}

bool accountScenes(const QDir& out) {
    auto organization = std::make_shared<Organization>();
    auto settings = std::make_shared<AppSettings>();
    bool ok = true;
    // Chooses what signIn() meets: true a promise already rejected with invalidCredentials, false
    // one that stays pending. Code 1002 is used both for the exception and to look up its message,
    // and the two must agree.
    auto make = [](bool refuse) {
        return std::make_shared<AccountLoginViewModel>(
            [refuse](const std::string&, const std::string&) {
                if (!refuse) return pending<AuthenticatorOutput>();
                return platform::Promise<AuthenticatorOutput>::rejected(std::make_exception_ptr(
                    B2BException(B2BException::Case::invalidCredentials, 1002, localizedAPIErrorMessage(1002))));
            },
            nullptr);
    };
    using Field = AccountLoginViewModel::Field;
    ok = shoot(sized(new AccountLoginViewController(organization, make(false), settings, nullptr), 500, 350), out,
               "onboarding-email") && ok;
    {
        // The input is the same as in the signing-in picture further down; make(true) alone turns
        // it into refused credentials.
        auto* screen = new AccountLoginViewController(organization, make(true), settings, nullptr);
        ok = shoot(sized(screen, 500, 350), out, "onboarding-email-wrong-credentials", [screen] {
            screen->model().didChange(Field::email, "ada@acme.io");
            screen->model().didChange(Field::password, "hunter22");
            screen->model().signIn();
        }) && ok;
    }
    {
        auto* screen = new AccountLoginViewController(organization, make(false), settings, nullptr);
        ok = shoot(sized(screen, 500, 350), out, "onboarding-email-invalid", [screen] {
            // The address stops after the @, and ending the edit without signing in shows the
            // screen's word on that field alone.
            screen->model().didChange(Field::email, "ada@");
            screen->model().didEndEditing(Field::email);
        }) && ok;
    }
    {
        auto* screen = new AccountLoginViewController(organization, make(false), settings, nullptr);
        ok = shoot(sized(screen, 500, 350), out, "onboarding-email-signing-in", [screen] {
            screen->model().didChange(Field::email, "ada@acme.io");
            screen->model().didChange(Field::password, "hunter22");
            screen->model().signIn();
        }) && ok;
    }
    return ok;
}

bool permissionScenes(const QDir& out) {
    bool ok = true;
    auto settings = std::make_shared<AppSettings>();
    // Fixes only the width and leaves the height to each screen's content, unlike sized, which
    // fixes both.
    auto wide = [](QWidget* widget) {
        widget->setFixedWidth(770);
        return widget;
    };
    ok = shoot(wide(new PermissionViewController(PermissionScreenModel::vpnProfile(settings, nullptr))), out,
               "onboarding-vpn-profile") && ok;
    ok = shoot(wide(new PermissionViewController(PermissionScreenModel::systemExtension(settings, nullptr, nullptr))),
               out, "onboarding-system-extension") && ok;
    ok = shoot(wide(new PermissionViewController(PermissionScreenModel::keychainAccess())), out, "wizard-keychain") && ok;
    auto* critical = new CriticalVersionViewController;
    critical->setFixedWidth(500);
    ok = shoot(critical, out, "onboarding-critical-version") && ok;
    return ok;
}

// The actions carry null handlers, which is enough as the dialogs are only shown and no button is
// pressed.
bool dialogScenes(const QDir& out) {
    bool ok = true;
    auto* terms = new OnboardingDialogView(
        localizedString("toc_heading_title"), localizedString("toc_heading_subtitle"),
        {localizedString("toc_agree_action_title"), nullptr},
        OnboardingDialogView::Action{localizedString("toc_disagree_action_title"), nullptr}, [] {});
    ok = shoot(sized(terms, 420, 206), out, "dialog-terms") && ok;
    auto* required = new OnboardingDialogView(
        localizedString("biometrics_required_title"), localizedString("biometrics_required_description"),
        {localizedString("biometrics_required_action_title"), nullptr},
        OnboardingDialogView::Action{localizedString("biometrics_required_skip_title"), nullptr});
    required->setFixedWidth(420);
    ok = shoot(required, out, "wizard-biometrics-required") && ok;
    auto* completed = new OnboardingDialogView(localizedString("biometrics_setup_completed_title"),
                                               localizedString("biometrics_setup_completed_description"),
                                               {localizedString("done"), nullptr});
    completed->setFixedWidth(420);
    ok = shoot(completed, out, "wizard-biometrics-completed") && ok;
    return ok;
}

bool passcodeScenes(const QDir& out) {
    using Case = LocalPasscodePurpose::Case;
    const std::vector<std::pair<QString, LocalPasscodePurpose>> purposes{
        {"authenticate", LocalPasscodePurpose::authenticate("Frankfurt <office>")},
        {"enable-biometrics", LocalPasscodePurpose::of(Case::enableBiometrics)},
        {"enable-passcode", LocalPasscodePurpose::of(Case::enablePasscode)},
        {"disable", LocalPasscodePurpose::of(Case::disable)},
        {"change-old", LocalPasscodePurpose::of(Case::changeOld)},
        {"change-new", LocalPasscodePurpose::of(Case::changeNew)},
    };
    bool ok = true;
    for (const auto& [name, purpose] : purposes) {
        // Each purpose is pictured twice, so six purposes make twelve files, for example
        // passcode-disable and passcode-disable-error.
        for (bool withError : {false, true}) {
            // The check throws for whatever passcode it gets, so submit() in the error pass ends
            // in incorrectPasscode without a stored passcode being needed.
            auto model = std::make_unique<LocalPasscodeViewModel>(purpose, [](const std::string&) {
                throw LocalAuthenticatorError(LocalAuthenticatorError::Case::incorrectPasscode);
            });
            auto* screen = new LocalPasscodeViewController(std::move(model));
            ok = shoot(screen, out, "passcode-" + name + (withError ? "-error" : ""), [screen, withError] {
                auto* field = screen->inputField()->textField();
                // The text goes straight into the field, so the screen is told of the change by
                // hand on the next line. That comes before submit(), which the plain pass, with
                // only two digits in the field, does not call.
                field->setText(withError ? "12345" : "12");
                screen->textInputDidChange(*screen->inputField());
                if (withError) screen->submit();
            }) && ok;
        }
    }
    return ok;
}

// The whole window: the e-mail screen after the welcome screen, with its back button.
bool windowScene(const QDir& out) {
    // Any kind other than welcome gets the e-mail screen, which will do for the two kinds this
    // scene navigates to.
    struct Source : NavigationWindowDataSource {
        std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override {
            auto organization = std::make_shared<Organization>();
            if (screen.kind == NavigationScreen::Case::welcome) {
                return OnboardingStyle::makeScreen<WelcomeViewController>(organization, welcomeModel(true),
                                                                          std::make_shared<AppSettings>(), nullptr);
            }
            auto model = std::make_shared<AccountLoginViewModel>(
                [](const std::string&, const std::string&) { return pending<AuthenticatorOutput>(); }, nullptr);
            return OnboardingStyle::makeScreen<AccountLoginViewController>(organization, model,
                                                                           std::make_shared<AppSettings>(), nullptr);
        }
    };
    auto source = std::make_shared<Source>();
    auto window = NavigationWindowView::makeWindow();
    // Comes before the first navigate(), as the window gets its screens from its data sources. The
    // local source keeps the object alive until the function returns.
    window->dataSources.add(source);
    window->navigate(NavigationScreen::of(NavigationScreen::Case::welcome), false);
    // Passing false again keeps welcome in the history, and that is what the back button returns
    // to.
    window->navigate(NavigationScreen::of(NavigationScreen::Case::accountLogin), false);
    pump(300);
    // The cast gives null for a presenter of another type; the && below then makes the scene fail
    // without touching it.
    auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
    bool ok = view && save(*view, out, "onboarding-window-email");
    window->resetHistory();
    return ok;
}

// A member's first run in the one window, screen by screen: welcome, the choice of sign-in,
// single sign-on, e-mail, the VPN profile and the tunnel service. The window keeps its width
// throughout and each screen sits in its middle.
bool firstRunWindowScenes(const QDir& out) {
    // Makes a new screen for each request. What a screen offers travels in the NavigationScreen
    // itself: authMethods for the choice and authMethod for the single sign-on, both filled in by
    // the steps further down.
    struct Source : NavigationWindowDataSource {
        std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override {
            auto organization = std::make_shared<Organization>();
            auto settings = std::make_shared<AppSettings>();
            switch (screen.kind) {
            case NavigationScreen::Case::welcome:
                return OnboardingStyle::makeScreen<WelcomeViewController>(organization, welcomeModel(true), settings, nullptr);
            case NavigationScreen::Case::chooseLogin:
                return OnboardingStyle::makeScreen<ChooseLoginViewController>(organization, screen.authMethods,
                                                                              std::weak_ptr<OnboardingNavigationDelegate>{});
            case NavigationScreen::Case::socialLogin:
                return OnboardingStyle::makeScreen<SocialLoginViewController>(
                    organization, std::make_shared<SocialLoginViewModel>(
                                      screen.authMethod, false, [](const std::string&) { return pending<AuthenticatorOutput>(); },
                                      [] {}, nullptr));
            case NavigationScreen::Case::accountLogin:
                return OnboardingStyle::makeScreen<AccountLoginViewController>(
                    organization,
                    std::make_shared<AccountLoginViewModel>(
                        [](const std::string&, const std::string&) { return pending<AuthenticatorOutput>(); }, nullptr),
                    settings, nullptr);
            case NavigationScreen::Case::vpnProfile:
                return OnboardingStyle::makeScreen<PermissionViewController>(PermissionScreenModel::vpnProfile(settings, nullptr));
            case NavigationScreen::Case::systemExtension:
                return OnboardingStyle::makeScreen<PermissionViewController>(
                    PermissionScreenModel::systemExtension(settings, nullptr, nullptr));
            // Kinds with no case above get no screen from this source; the steps below use only
            // the six that have one.
            default: return nullptr;
            }
        }
    };
    auto source = std::make_shared<Source>();
    auto window = NavigationWindowView::makeWindow();
    window->dataSources.add(source);
    // Looked up once and grabbed after each step, as the window is the same throughout. A null
    // here ends the scene before anything is navigated to.
    auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
    if (!view) return false;
    using Case = NavigationScreen::Case;
    // The digits keep the files in the order of the run when sorted by name.
    const std::vector<std::pair<QString, NavigationScreen>> steps{
        {"1-welcome", NavigationScreen::of(Case::welcome)},
        {"2-choose-login", NavigationScreen::chooseLogin({AuthMethod::account, AuthMethod::google, AuthMethod::okta})},
        {"3-social-login", NavigationScreen::socialLogin(AuthMethod::google, false)},
        {"4-email", NavigationScreen::of(Case::accountLogin)},
        {"5-vpn-profile", NavigationScreen::of(Case::vpnProfile)},
        {"6-tunnel-service", NavigationScreen::of(Case::systemExtension)},
    };
    bool ok = true;
    // The second argument of navigate() is true for the VPN profile alone, which drops the sign-in
    // steps from the history; the tunnel service passes false and so follows on from the profile.
    for (const auto& [name, screen] : steps) {
        // The permission screens come after the sign-in, with a fresh history, as in the program.
        window->navigate(screen, screen.kind == Case::vpnProfile);
        pump(300);
        ok = save(*view, out, "onboarding-window-step-" + name) && ok;
    }
    window->resetHistory();
    return ok;
}

// The window with the kill switch on: the always-on banner under the card, on the e-mail
// screen and on the critical-version screen (which offers the download page instead).
bool bannerScenes(const QDir& out) {
    struct Source : NavigationWindowDataSource {
        std::shared_ptr<NavigationController> viewController(const NavigationScreen& screen) override {
            auto organization = std::make_shared<Organization>();
            // Gives no screen for the critical version, so that picture shows what the window puts
            // up by itself. Every other kind gets the e-mail screen.
            if (screen.kind == NavigationScreen::Case::criticalVersion) return nullptr;
            auto model = std::make_shared<AccountLoginViewModel>(
                [](const std::string&, const std::string&) { return pending<AuthenticatorOutput>(); }, nullptr);
            return OnboardingStyle::makeScreen<AccountLoginViewController>(organization, model,
                                                                           std::make_shared<AppSettings>(), nullptr);
        }
    };
    auto source = std::make_shared<Source>();
    auto window = NavigationWindowView::makeWindow();
    auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
    if (!view) return false;
    // The status stays at on(true) for both pictures, so a difference between the two banners
    // comes from the screen navigated to. The banner is set once, ahead of the first navigation.
    platform::CurrentValueSubject<AlwaysOnStatus> statuses(AlwaysOnStatus::on(true));
    view->setBanner(new AlwaysOnStatusView(std::make_shared<AlwaysOnBannerModel>(nullptr, nullptr, nullptr),
                                           platform::Publisher<AlwaysOnStatus>(statuses)));
    window->dataSources.add(source);
    window->navigate(NavigationScreen::of(NavigationScreen::Case::accountLogin), false);
    pump(300);
    bool ok = save(*view, out, "onboarding-window-always-on-banner");
    window->navigate(NavigationScreen::of(NavigationScreen::Case::criticalVersion), false);
    pump(300);
    ok = save(*view, out, "onboarding-window-always-on-banner-critical-version") && ok;
    window->resetHistory();
    return ok;
}

} // namespace

// Runs every group even after one has failed, so a single bad picture does not cost the others.
// The result is false when a file could not be written or a window had no NavigationWindowView to
// grab.
bool onboardingScenes(const QDir& out) {
    bool ok = welcomeScenes(out);
    ok = chooseScenes(out) && ok;
    ok = socialScenes(out) && ok;
    ok = accountScenes(out) && ok;
    ok = permissionScenes(out) && ok;
    ok = dialogScenes(out) && ok;
    ok = passcodeScenes(out) && ok;
    ok = windowScene(out) && ok;
    ok = firstRunWindowScenes(out) && ok;
    ok = bannerScenes(out) && ok;
    return ok;
}

} // namespace velmora
