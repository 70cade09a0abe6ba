/*
 * Runs the onboarding coordinator from the welcome screen to its finish, with the real view
 * models, organization repository and authenticator talking to a scripted loopback service. The
 * coordinator gets its screens from a probe factory, and the tests act through the view model or
 * the callbacks held by the current screen's probe. The terms dialog, the window presenter and the
 * finish delegate are recorders whose counters and last values the tests read. A service answer
 * has to be scripted before the action that requests it, and the run loop must then turn until the
 * expected state shows.
 */
#include "../../../../../Auth/tests/SignInTestSupport.h"

#include "API/B2BException.h"
#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"
#include "UI/Screens/Onboarding/Logic/AccountLoginViewModel.h"
#include "UI/Screens/Onboarding/Logic/OnboardingCoordinator.h"
#include "UI/Screens/Onboarding/Logic/WelcomeViewModel.h"

#include "platform/concurrency/RunLoop.h"

namespace velmora::signintest {
namespace {

using testsupport::ScriptedResponse;
using Case = NavigationScreen::Case;
using Status = AppVersionCheck::Status;

// Keeps the refreshes in order, so refreshes.back() is the state the window last asked to show. It
// draws nothing, which lets the tests run without a real window.
struct NullPresenter : NavigationWindowPresenter {
    void refresh(const NavigationWindowRefresh& r) override { refreshes.push_back(r); }
    void closeWindow() override { ++closes; }
    void showWindow() override { ++shows; }
    std::vector<NavigationWindowRefresh> refreshes;
    int closes = 0;
    int shows = 0;
};

// Stands in for a screen's controller. The factory fills in just the fields that belong to its
// kind, so the others keep their defaults, and account and welcome stay null on screens without
// that view model.
struct ScreenProbe : NavigationController {
    explicit ScreenProbe(Case kind) : kind(kind) {}
    // Counts the return and passes it on to the view model, so the effect of coming back, such as
    // the focus moving to the e-mail input, can be read from the real state.
    void prepareForReturn() override {
        ++returns;
        if (account) account->prepareForReturn();
        if (welcome) welcome->prepareForReturn();
    }
    Case kind;
    int returns = 0;
    std::shared_ptr<WelcomeViewModel> welcome;
    std::shared_ptr<AccountLoginViewModel> account;
    std::function<void()> onSuccess, onFailure, completion;
    std::vector<AuthMethod> methods;
    AuthMethod method = AuthMethod::unknown;
    bool forceLogin = false;
};

// The screens over the real view models, the organization repository and the authenticator.
struct ProbeScreens : OnboardingScreenFactory {
    std::function<platform::Promise<std::vector<AuthMethod>>(const std::string&)> methods;
    std::function<platform::Promise<AuthenticatorOutput>(const std::string&, const std::string&)> login;
    std::shared_ptr<AnalyticsTracker> analytics;
    std::shared_ptr<ScreenProbe> last;

    // Records the new probe in last and hands out the same pointer, so the probe the factory
    // remembers is the one the window holds.
    std::shared_ptr<ScreenProbe> probe(Case kind) { return last = std::make_shared<ScreenProbe>(kind); }
    // The delegate is set before the screen is handed out, so the view model can already report to
    // the coordinator when a test first types or submits.
    std::shared_ptr<NavigationController> makeWelcome(Delegate delegate) override {
        auto screen = probe(Case::welcome);
        screen->welcome = std::make_shared<WelcomeViewModel>(methods, analytics);
        screen->welcome->delegate = delegate;
        return screen;
    }
    // The delegate is dropped here: the probe has no view model for this screen, and the tests
    // look just at the list it was given.
    std::shared_ptr<NavigationController> makeChooseLogin(const std::vector<AuthMethod>& list, Delegate) override {
        auto screen = probe(Case::chooseLogin);
        screen->methods = list;
        return screen;
    }
    std::shared_ptr<NavigationController> makeSocialLogin(AuthMethod method, bool force, Delegate) override {
        auto screen = probe(Case::socialLogin);
        screen->method = method;
        screen->forceLogin = force;
        return screen;
    }
    std::shared_ptr<NavigationController> makeAccountLogin(Delegate delegate) override {
        auto screen = probe(Case::accountLogin);
        screen->account = std::make_shared<AccountLoginViewModel>(login, analytics);
        screen->account->delegate = delegate;
        return screen;
    }
    std::shared_ptr<NavigationController> makeCriticalVersion() override { return probe(Case::criticalVersion); }
    std::shared_ptr<NavigationController> makeVPNProfile(std::function<void()> success,
                                                         std::function<void()> failure) override {
        // Both answers are stored and not called, which leaves the flow standing on this screen
        // until a test picks one.
        auto screen = probe(Case::vpnProfile);
        screen->onSuccess = success;
        screen->onFailure = failure;
        return screen;
    }
    std::shared_ptr<NavigationController> makeSystemExtension(std::function<void()> completion) override {
        auto screen = probe(Case::systemExtension);
        screen->completion = completion;
        return screen;
    }
};

// Shows no dialog: it keeps the actions of the latest run, and the test plays the user by calling
// agree, disagree, closed or openTerms. The actions hold nothing callable until runTermsDialog has
// been called.
struct Terms : TermsDialogPresenter {
    void runTermsDialog(TermsDialogActions value) override {
        ++runs;
        actions = value;
    }
    void endTermsDialog() override { ++ends; }
    TermsDialogActions actions;
    int runs = 0;
    int ends = 0;
};

struct Finish : OnboardingCoordinatorDelegate {
    void onboardingDidFinish() override { ++finished; }
    int finished = 0;
};

// Members are initialized in the order they are declared, and later ones use earlier ones: the
// authenticator needs the session. Moving session below authenticator would pass an unbuilt
// pointer. The coordinator is made last, in the constructor body, once its inputs exist.
class OnboardingFlowTest : public SignInFixture {
protected:
    std::shared_ptr<UserSessionManager> session = UserSessionManager::make(dependencies);
    std::shared_ptr<Authenticator> authenticator = makeAuthenticator(session);
    std::shared_ptr<OrganizationRepository> organizations = std::make_shared<OrganizationRepository>(loopback.api, settings);
    std::shared_ptr<ProbeScreens> screens = std::make_shared<ProbeScreens>();
    std::shared_ptr<Terms> terms = std::make_shared<Terms>();
    std::shared_ptr<Finish> finish = std::make_shared<Finish>();
    std::shared_ptr<NullPresenter> presenter = std::make_shared<NullPresenter>();
    std::shared_ptr<UserSettingsRepository> userSettings =
        std::make_shared<UserSettingsRepository>(dependencies.userSettingsStorage);
    Status status = Status::supported;
    std::shared_ptr<OnboardingCoordinator> coordinator;

    OnboardingFlowTest() {
        // The closures hold their own shared pointers, so a view model made by the factory can
        // still call the repository or the authenticator whatever the order in which the fixture's
        // members go.
        screens->methods = [o = organizations](const std::string& id) { return o->authMethods(id); };
        screens->login = [a = authenticator](const std::string& e, const std::string& p) { return a->login(e, p); };
        screens->analytics = analytics;
        OnboardingCoordinator::Dependencies inputs;
        inputs.usersStorage = users;
        inputs.userSettingsRepository = userSettings;
        // The weak pointer keeps this closure from extending the session's life. Once the session
        // is gone a log-out request does nothing.
        inputs.logout = [s = std::weak_ptr(session)](bool byUser) {
            if (auto strong = s.lock()) strong->logout(byUser);
        };
        // Reads the fixture's member at the time of the call, so a test changes the answer by
        // assigning status. The captured this ties the closure to the fixture's lifetime.
        inputs.appVersionStatus = [this] { return status; };
        inputs.screens = screens;
        inputs.termsDialog = terms;
        inputs.urlOpener = opener;
        inputs.makeWindow = [p = presenter] { return NavigationWindow::make(p); };
        coordinator = OnboardingCoordinator::make(inputs);
        coordinator->delegate = finish;
    }

    std::shared_ptr<NavigationWindow> window() { return coordinator->window(); }
    // Needs a window with a current screen. After the flow has finished there is none, and a test
    // then has to check currentScreen() itself.
    Case current() { return window()->currentScreen()->screen.kind; }
    // The cast is unchecked, so it may be used just on screens made by ProbeScreens. A two-factor
    // screen has a null controller here and must be left before this is called.
    ScreenProbe& screen() { return static_cast<ScreenProbe&>(*window()->currentScreen()->controller); }
    // Lists the kinds from the oldest entry to the newest, without the current screen: on the
    // profile step after an e-mail sign-in it gives welcome, accountLogin.
    std::vector<Case> back() {
        std::vector<Case> out;
        for (const auto& entry : window()->backStack()) out.push_back(entry.screen.kind);
        return out;
    }
    void storeUser(bool showTerms) {
        database->write([&](DatabaseConnection* c) {
            users->replaceUser(c, B2BUser("member-1", {}, {}, {}, {}, {}, showTerms));
        });
    }
    // The value is set before the notification goes out, because the coordinator gets it through
    // the appVersionStatus callback. Draining the main queue lets handlers queued there run, so
    // the caller can check the screen right after this returns.
    void changeStatus(Status value) {
        status = value;
        platform::NotificationCenter::defaultCenter().post(NotificationName::appVersionStatusDidChangeKey);
        platform::RunLoop::drainMainQueue();
    }
    bool wait(const std::function<bool()>& done) { return apitest::runUntil(done); }
};

// The whole road against the loopback service with the real authenticator.
TEST_F(OnboardingFlowTest, WelcomeThroughEmailSignInToTheVPNProfile) {
    // Entries 0 and 1 are the access and renew tokens the service answers with, entry 2 is the
    // password typed below. The later lines use them by index, so their order matters.
    secrets = {"flow-access-secret", "flow-renew-secret", "flow-Pa55word"};
    // Of the two methods just email_password counts: office365 is left out, one method remains,
    // and the flow goes straight to the account screen without a choice.
    loopback.auth.respond("GET", "/v1/authentication-methods",
                          ScriptedResponse::json(200, R"([{"method":"office365"},{"method":"email_password"}])"));
    coordinator->showStartScreen();
    ASSERT_EQ(current(), Case::welcome);
    auto welcome = screen().welcome;
    welcome->textDidChange("  acme  ");
    // Pressing return trims the text before it is sent, so "  acme  " becomes "acme" in the input,
    // in the query and in the stored organization.
    welcome->pressReturn();
    EXPECT_EQ(welcome->state().text, "acme");
    EXPECT_TRUE(welcome->state().loading);
    // The request is answered through the run loop, so the screen changes some turns later. The
    // assertion stops the test if it doesn't, because the steps below take the account view model
    // from the new screen.
    ASSERT_TRUE(wait([&] { return current() == Case::accountLogin; }));
    auto request = loopback.auth.requests("/v1/authentication-methods");
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].queryItems.count("organization"), 1u);
    EXPECT_EQ(request[0].queryItems.find("organization")->second, "acme");
    EXPECT_EQ(settings->organizationId(), std::optional<std::string>("acme"));
    EXPECT_EQ(back(), std::vector<Case>{Case::welcome});

    // Both the session's answers and the token answer must be in place before the return key below
    // sends the login.
    scriptSession("");
    loopback.auth.respond("POST", "/v1/tokens",
                          ScriptedResponse::json(200, R"({"token":")" + secrets[0] + R"(","renew_token":")" + secrets[1] + R"("})"));
    auto account = screen().account;
    account->didChange(AccountLoginViewModel::Field::email, "ada@acme.io");
    account->didChange(AccountLoginViewModel::Field::password, secrets[2]);
    EXPECT_TRUE(account->state().buttonEnabled);
    // Return in the password input submits like the button. The inputs are locked at once, before
    // the service has answered.
    account->didPressReturn(AccountLoginViewModel::Field::password);
    EXPECT_FALSE(account->state().inputsEnabled);
    ASSERT_TRUE(wait([&] { return current() == Case::vpnProfile; }));
    EXPECT_EQ(terms->runs, 0);
    EXPECT_EQ(back(), (std::vector<Case>{Case::welcome, Case::accountLogin}));
    EXPECT_TRUE(presenter->refreshes.back().keepsAboveOthers);  // a member is stored now
    EXPECT_EQ(analytics->events.back(), "Login|Login with password|Login successful");

    // Either answer of the profile step goes on to the system extension, history cleared.
    screen().onFailure();
    // The welcome and account screens are gone from the history, and the profile step is the one
    // entry left to go back to.
    EXPECT_EQ(current(), Case::systemExtension);
    EXPECT_EQ(back(), std::vector<Case>{Case::vpnProfile});
    EXPECT_FALSE(presenter->refreshes.back().controlsVisible);
    // The end of this step ends the flow: the delegate hears of it once and the window closes with
    // no current screen, so current() can't be used from here on.
    screen().completion();
    EXPECT_EQ(finish->finished, 1);
    EXPECT_FALSE(window()->currentScreen());
    EXPECT_EQ(presenter->closes, 1);
}

// Starts directly on the account screen, so the organization the welcome step would have stored is
// set by hand.
TEST_F(OnboardingFlowTest, WrongCredentialsMarkBothInputsAndShowTheServiceMessage) {
    settings->setOrganizationId("acme");
    window()->navigate(NavigationScreen::of(Case::accountLogin), false);
    loopback.auth.respond("POST", "/v1/tokens", ScriptedResponse::json(403, R"({"code":1002,"message":"no"})"));
    auto account = screen().account;
    account->didChange(AccountLoginViewModel::Field::email, "ada@acme.io");
    account->didChange(AccountLoginViewModel::Field::password, "wrong");
    account->signIn();
    // The inputs are locked while the login is under way, so their return to enabled marks the
    // arrival of the answer.
    ASSERT_TRUE(wait([&] { return account->state().inputsEnabled; }));
    EXPECT_TRUE(account->state().emailInvalid);
    EXPECT_TRUE(account->state().passwordInvalid);
    EXPECT_EQ(account->state().error, std::optional<std::string>(localizedAPIErrorMessage(1002)));
    // Both inputs still hold text, yet the button stays off while they are marked invalid. One
    // changed character below turns it on again.
    EXPECT_FALSE(account->state().buttonEnabled);
    EXPECT_EQ(analytics->events.back(), "Login|Login with password|Login unsucessful");
    // The first keystroke in either input clears both.
    account->didChange(AccountLoginViewModel::Field::password, "wrong2");
    EXPECT_FALSE(account->state().emailInvalid);
    EXPECT_FALSE(account->state().passwordInvalid);
    EXPECT_TRUE(account->state().buttonEnabled);
}

// Runs organization replies through the welcome screen and checks which screen follows. One usable
// method goes to its own screen; several, or none, go to the choice.
TEST_F(OnboardingFlowTest, MethodSetsLeadToTheirScreens) {
    struct Row {
        const char* body;
        Case screen;
        std::vector<AuthMethod> offered;  // chooseLogin's buttons
        // Compared just for rows that end on the social screen; elsewhere unknown fills the place.
        AuthMethod social;
    };
    // Methods that can't be offered are dropped before counting: office365 with google leaves
    // google alone and opens its social screen, while office365 with "something" leaves nothing
    // and opens the choice with an empty list, as does an empty reply. In the list email_password
    // appears as AuthMethod::account.
    const Row rows[] = {
        {R"([{"method":"email_password"}])", Case::accountLogin, {}, AuthMethod::unknown},
        {R"([{"method":"office365"},{"method":"google"}])", Case::socialLogin, {}, AuthMethod::google},
        {R"([{"method":"email_password"},{"method":"okta"}])", Case::chooseLogin,
         {AuthMethod::account, AuthMethod::okta}, AuthMethod::unknown},
        {R"([{"method":"office365"},{"method":"something"}])", Case::chooseLogin, {}, AuthMethod::unknown},
        {R"([])", Case::chooseLogin, {}, AuthMethod::unknown},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        loopback.auth.respond("GET", "/v1/authentication-methods", ScriptedResponse::json(200, row.body));
        // The coordinator is shared by the rows, so each one starts over on a fresh welcome screen
        // with its own view model.
        coordinator->showStartScreen();
        auto welcome = screen().welcome;
        welcome->textDidChange("acme");
        welcome->submit();
        ASSERT_TRUE(wait([&] { return current() != Case::welcome; }));
        EXPECT_EQ(current(), row.screen);
        EXPECT_EQ(screen().methods, row.offered);
        if (row.screen == Case::socialLogin) {
            EXPECT_EQ(screen().method, row.social);
            // A method reached by being the only one left isn't forced, so the social screen waits
            // for its button.
            EXPECT_FALSE(screen().forceLogin);
        }
        EXPECT_EQ(analytics->events.back(), "Onboarding|Enter organization ID|Enter organization ID successful");
    }
}

// A reply with code 1001 is a verdict on the identifier itself: the input turns red, the message
// goes to the tooltip and the flow stays where it is. The organization is stored after a
// successful lookup, so none is set here.
TEST_F(OnboardingFlowTest, UnknownOrganizationTurnsTheInputRed) {
    loopback.auth.respond("GET", "/v1/authentication-methods",
                          ScriptedResponse::json(404, R"({"code":1001,"message":"no"})"));
    coordinator->showStartScreen();
    auto welcome = screen().welcome;
    welcome->textDidChange("nobody");
    welcome->submit();
    ASSERT_TRUE(wait([&] { return !welcome->state().loading; }));
    EXPECT_TRUE(welcome->state().invalid);
    EXPECT_TRUE(welcome->validateRealtime());
    EXPECT_EQ(welcome->state().tooltip, std::optional<std::string>(localizedAPIErrorMessage(1001)));
    EXPECT_EQ(analytics->events.back(), "Onboarding|Enter organization ID|Enter organization ID unsuccessful");
    EXPECT_EQ(settings->organizationId(), std::nullopt);
    EXPECT_EQ(current(), Case::welcome);
}

// The dialog comes up when a member is stored, that member has to see the terms and they haven't
// been accepted. If one of the three fails, the flow goes straight to the profile step; without a
// stored member it does so too.
TEST_F(OnboardingFlowTest, TermsAreAskedOnlyWhenNeeded) {
    struct Row {
        bool stored;
        bool showTerms;
        bool accepted;
        bool dialog;
    };
    const Row rows[] = {
        {false, false, false, false}, {true, false, false, false}, {true, true, true, false}, {true, true, false, true}};
    for (const auto& row : rows) {
        // The database outlives a row, so the member of the row before has to go first; otherwise
        // a row with stored false would still find one.
        database->write([&](DatabaseConnection* c) { users->deleteAll(c); });
        if (row.stored) storeUser(row.showTerms);
        if (row.stored) userSettings->setTermsOfServiceAccepted(row.accepted);
        terms->runs = 0;
        coordinator->continueAfterSignIn();
        EXPECT_EQ(terms->runs, row.dialog ? 1 : 0);
        // With the dialog up the next screen depends on the answer, so it is checked just for rows
        // without one.
        if (!row.dialog) {
            EXPECT_EQ(current(), Case::vpnProfile);
        }
    }
}

// Reading the terms opens the page and leaves the question unanswered. Agreeing then ends the
// dialog, stores the answer and moves on, which makes one end for the two actions together.
TEST_F(OnboardingFlowTest, AgreeingStoresTheAnswerAndGoesOn) {
    storeUser(true);
    coordinator->showStartScreen();
    coordinator->continueAfterSignIn();
    ASSERT_EQ(terms->runs, 1);
    terms->actions.openTerms();
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://www.velmora.io/terms-of-service"});
    terms->actions.agree();
    EXPECT_EQ(terms->ends, 1);
    EXPECT_TRUE(userSettings->termsOfServiceAccepted());
    EXPECT_EQ(current(), Case::vpnProfile);
}

TEST_F(OnboardingFlowTest, DisagreeingOrClosingTheDialogLogsOut) {
    loopback.auth.respond("DELETE", "/v1/tokens", ScriptedResponse::json(200, "{}"));
    for (bool closeWindow : {false, true}) {
        // The log-out of the previous round removed the member, so member and tokens are stored
        // again before the dialog is asked for.
        storeUser(true);
        tokens->setTokens(clientapi::Tokens(std::nullopt, "terms-access", "terms-renew"));
        int logouts = 0;
        auto token = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::didLogoutNotificationKey, [&](const platform::Notification&) { ++logouts; });
        // The dialog is run within this call, so its actions can be used on the next line without
        // turning the run loop.
        coordinator->continueAfterSignIn();
        (closeWindow ? terms->actions.closed : terms->actions.disagree)();
        EXPECT_EQ(logouts, 1);
        EXPECT_FALSE(users->currentUser());
    }
    // The revocations the log-outs sent are answered before the service goes away.
    EXPECT_TRUE(wait([&] { return loopback.auth.requests("/v1/tokens").size() == 2; }));
    // A request that the service has recorded may still have its answer on the way back, so the
    // run loop turns a little longer.
    platform::RunLoop::runFor(std::chrono::milliseconds(100));
}

TEST_F(OnboardingFlowTest, VPNProfileSuccessAlsoReachesTheSystemExtension) {
    // A member who needs no terms dialog, so continueAfterSignIn lands on the profile step at once
    // and screen() is its probe.
    storeUser(false);
    coordinator->continueAfterSignIn();
    screen().onSuccess();
    EXPECT_EQ(current(), Case::systemExtension);
    EXPECT_EQ(back(), std::vector<Case>{Case::vpnProfile});
}

// A warning leaves the user on the current screen. Turning critical replaces it, and leaving
// critical goes to the welcome screen, not back to the account screen that was open before.
TEST_F(OnboardingFlowTest, VersionChangesMoveOnlyIntoAndOutOfCritical) {
    coordinator->showStartScreen();
    window()->navigate(NavigationScreen::of(Case::accountLogin), false);
    changeStatus(Status::warning);
    EXPECT_EQ(current(), Case::accountLogin);
    changeStatus(Status::critical);
    EXPECT_EQ(current(), Case::criticalVersion);
    // The history may be dropped or may keep the account screen; both are accepted.
    EXPECT_TRUE(back().empty() || back() == std::vector<Case>{Case::accountLogin});
    // A repeated critical status must leave the forced-update screen in place.
    changeStatus(Status::critical);
    EXPECT_EQ(current(), Case::criticalVersion);
    changeStatus(Status::supported);
    EXPECT_EQ(current(), Case::welcome);
    changeStatus(Status::warning);
    EXPECT_EQ(current(), Case::welcome);
}

TEST_F(OnboardingFlowTest, StartsOnTheForcedUpdateScreenWhenCritical) {
    // Set without a notification: the start screen is chosen from the status read at that moment.
    status = Status::critical;
    coordinator->showStartScreen();
    EXPECT_EQ(current(), Case::criticalVersion);
}

TEST_F(OnboardingFlowTest, TakesOverAnOpenNavigationWindowAndTheSecondFactorReturnsToSignIn) {
    // The second coordinator gets no window maker, so the equal pointers show that both work on
    // one shared window.
    auto second = OnboardingCoordinator::make({});
    EXPECT_EQ(second->window(), window());
    coordinator->showStartScreen();
    window()->navigate(NavigationScreen::of(Case::accountLogin), false);
    window()->navigate(NavigationScreen::twoFactor(Case::verifyCode, std::string("payload")), false);
    EXPECT_EQ(window()->currentScreen()->controller, nullptr);  // not onboarding's screen
    // The window drops the two-factor entry and shows the account screen again. It is the same
    // probe as before, told once that it is being returned to, and its view model asks for focus
    // in the e-mail input.
    window()->popToLastNonTwoFactorScreen();
    EXPECT_EQ(current(), Case::accountLogin);
    EXPECT_EQ(screen().returns, 1);
    EXPECT_TRUE(screen().account->state().focusEmail);
}

} // namespace
} // namespace velmora::signintest
