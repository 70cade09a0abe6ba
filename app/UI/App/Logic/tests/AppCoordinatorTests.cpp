/*
 * Drives the app coordinator against fake screens and checks what it opens, closes and reports.
 * The fakes and several injected callbacks write into one shared log, so comparing a single list
 * checks both which calls were made and their order. The sign-in state and the stored methods
 * belong to the fixture and are read when the coordinator asks, so a test can change them after
 * the coordinator exists. Events go in as direct calls, through delegate interfaces or as posts to
 * the fixture's own notification center.
 */
#include "UI/App/Logic/AppCoordinator.h"
#include "UI/App/Logic/tests/AppLogicFakes.h"

#include "Core/AppSettings.h"
#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"
#include "Core/tests/CoreTestSupport.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace velmora {
namespace {

// One analytics event with its four arguments in the order the coordinator passed them, kept so
// that a test can check them afterwards.
struct Tracked {
    TallyraCategory category;
    TallyraAction action;
    std::optional<std::string> text;
    std::optional<TallyraTwoFactorAction> kind;
};

class AppCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are backed by a file under this fixture's home. GoogleTest builds a new
        // fixture for each test, but the rows of one table share it, so a row has to set the
        // values it depends on.
        settings = std::make_shared<AppSettings>(
            std::make_shared<platform::UserDefaults>(home.path() / "defaults.json"));
        popover = std::make_shared<testing::FakePopover>(log);
        screens = std::make_shared<testing::FakeScreens>(log);
    }

    std::shared_ptr<AppCoordinator> make() {
        AppCoordinator::Parts parts;
        parts.appSettings = settings;
        parts.popover = popover;
        parts.screens = screens;
        // Reads the fixture's flag at each call instead of copying it, so flipping signedIn after
        // make() changes the coordinator's next decision. The logout test relies on this.
        parts.hasCurrentUser = [this] { return signedIn; };
        parts.storedTwoFactorMethods = [this] { return storedMethods; };
        parts.refreshTwoFactorMethods = [this] { log->add("refreshTwoFactorMethods"); };
        // The completion is kept instead of run, so the test decides when the request reports back
        // and can check what is shown before that.
        parts.installSystemExtension = [this](std::function<void()> done) {
            log->add("installSystemExtension");
            extensionRequestDone = std::move(done);
        };
        parts.stopConnection = [this] { log->add("stopConnection"); };
        parts.userLocationUpdateStep = [this] { log->add("userLocationUpdateStep"); };
        // Events go to tracked and not to the log, so the exact call lists in the tests stay free
        // of them.
        parts.track = [this](TallyraCategory c, TallyraAction a, std::optional<std::string> t,
                             std::optional<TallyraTwoFactorAction> k) { tracked.push_back({c, a, t, k}); };
        parts.logger = logger;
        parts.center = &center;
        return AppCoordinator::make(std::move(parts));
    }

    // A click reaches the popover only when both hold. With a member but no profile step, the
    // click table expects onboarding to continue instead.
    void signInWithProfileDone() {
        signedIn = true;
        settings->setHasUserUnderstoodTheProcessOfCreatingVPNProfile(true);
    }

    testsupport::TempHome home;
    platform::NotificationCenter center;
    std::shared_ptr<AppSettings> settings;
    // Initialised in place, so it already exists when SetUp hands it to the fakes. Fakes and
    // callbacks have to share this one object for the order between them to be visible.
    std::shared_ptr<testing::ScreenLog> log = std::make_shared<testing::ScreenLog>();
    std::shared_ptr<testing::FakePopover> popover;
    std::shared_ptr<testing::FakeScreens> screens;
    std::shared_ptr<testing::RecordingLineLogger> logger = std::make_shared<testing::RecordingLineLogger>();
    bool signedIn = false;
    std::optional<std::vector<TwoFactorAuthMethod>> storedMethods;
    // Empty until the coordinator asks for the extension.
    std::function<void()> extensionRequestDone;
    std::vector<Tracked> tracked;
};

TEST_F(AppCoordinatorTest, StartWithoutMemberShowsOnboardingAndAsksForNoExtension) {
    auto coordinator = make();
    coordinator->start();
    // The exact list also proves an absence: an extension request would appear here as
    // "installSystemExtension".
    EXPECT_EQ(log->calls, (std::vector<std::string>{"popover.setContent", "makeTwoFactorCoordinator",
                                                     "makeOnboardingCoordinator", "onboarding.showStartScreen"}));
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].action, TallyraAction::appStart);
    EXPECT_TRUE(coordinator->onboardingCoordinator());
    EXPECT_TRUE(coordinator->twoFactorCoordinator());
}

TEST_F(AppCoordinatorTest, StartWithMemberShowsPopoverHalfASecondAfterTheExtensionRequestReports) {
    // In place before the coordinator is made, so that its delay follows advance() and the test
    // need not wait in real time.
    platform::VirtualClock::Scope clock;
    signInWithProfileDone();
    auto coordinator = make();
    coordinator->start();
    EXPECT_TRUE(log->has("installSystemExtension"));
    EXPECT_FALSE(popover->shown);
    // Calling an empty std::function throws, so the test stops here if no completion was handed
    // over.
    ASSERT_TRUE(extensionRequestDone);
    extensionRequestDone();
    // The delay counts from the report, not from start(): 499 ms is one short of the half second,
    // and the 1 ms below completes it.
    clock.advance(499ms);
    // Runs what the clock has made due. Without the drain, the check that the popover is still
    // hidden could pass merely because nothing had run yet.
    platform::RunLoop::drainMainQueue();
    EXPECT_FALSE(popover->shown);
    clock.advance(1ms);
    platform::RunLoop::drainMainQueue();
    EXPECT_TRUE(popover->shown);
}

// What a status-item click does in each state of the coordinator.
TEST_F(AppCoordinatorTest, ClickTable) {
    // The first five flags describe the state before the click, and expected is the exact log of
    // that one click. With no member or no profile step the click goes to onboarding, which is
    // made if none is open and brought forward otherwise; only in the ready rows does the popover
    // toggle.
    struct Case {
        const char* name;
        bool signedIn;
        bool profileDone;
        bool preferencesOpen;
        bool onboardingOpen;
        bool popoverShown;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"no member, no onboarding yet", false, false, false, false, false,
         {"makeTwoFactorCoordinator", "makeOnboardingCoordinator", "onboarding.showStartScreen"}},
        {"no member, onboarding open", false, false, false, true, false, {"onboarding.showWindow"}},
        {"member without profile step", true, false, false, false, false,
         {"makeTwoFactorCoordinator", "makeOnboardingCoordinator", "onboarding.continueAfterSignIn"}},
        {"member without profile step, onboarding open", true, false, false, true, false, {"onboarding.showWindow"}},
        {"ready, popover closed", true, true, false, false, false, {"popover.show"}},
        {"ready, popover shown", true, true, false, false, true, {"popover.close"}},
        // The click is the popover's while the preferences window is open, too.
        {"ready, preferences open, popover closed", true, true, true, false, false, {"popover.show"}},
        {"ready, preferences open, popover shown", true, true, true, false, true, {"popover.close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signedIn = c.signedIn;
        settings->setHasUserUnderstoodTheProcessOfCreatingVPNProfile(c.profileDone);
        // A new coordinator for each row, so that windows opened for one row are not held in the
        // next. The settings, popover and log are shared, and are therefore set or cleared every
        // time.
        auto coordinator = make();
        if (c.onboardingOpen) {
            coordinator->showOnboarding();
        }
        if (c.preferencesOpen) {
            coordinator->openPreferences();
        }
        // Set only after the windows are open, since opening the preferences also closes the
        // popover.
        popover->shown = c.popoverShown;
        // Drops the calls made while preparing the row, leaving only those of the click.
        log->calls.clear();
        coordinator->togglePopover();
        EXPECT_EQ(log->calls, c.expected);
    }
}

TEST_F(AppCoordinatorTest, ClosedPreferencesAreReleasedSoTheNextClickReachesThePopover) {
    signInWithProfileDone();
    auto coordinator = make();
    coordinator->openPreferences();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"makePreferencesCoordinator", "preferences.start", "popover.close"}));
    // The coordinator still holds the first window's coordinator, so a second request brings that
    // window forward.
    coordinator->openPreferences();
    EXPECT_EQ(log->calls.back(), "preferences.showWindow");
    coordinator->preferencesCoordinatorDidFinish();
    EXPECT_FALSE(coordinator->preferencesCoordinator());
    log->calls.clear();
    coordinator->togglePopover();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"popover.show"}));
}

TEST_F(AppCoordinatorTest, ForcedSettingsChangeOpensItsWindowAndItsActionTheControllerPreferences) {
    signInWithProfileDone();
    auto coordinator = make();
    // Through the interface type, name lookup finds the openPreferences with two lists, the one
    // the main screen calls.
    MainViewActionsHandlerDelegate& fromMainScreen = *coordinator;
    fromMainScreen.openPreferences(std::vector<ForcedOrganizationSetting>{ForcedOrganizationSetting::alwaysOnVPN},
                                   std::nullopt);
    // A list of forced changes leads to the window that explains them, and no preferences
    // coordinator is made yet.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"popover.close", "showForcedSettingsChanges"}));
    ASSERT_EQ(screens->forcedChanges.size(), 1u);
    EXPECT_EQ(screens->forcedChanges[0].enabledSettings,
              std::vector<ForcedOrganizationSetting>{ForcedOrganizationSetting::alwaysOnVPN});
    // The missing second list arrives as an empty one.
    EXPECT_TRUE(screens->forcedChanges[0].disabledSettings.empty());

    // The window was given its delegate weakly, so it has to be locked before use, and this works
    // only while the coordinator lives.
    auto action = screens->forcedDelegate.lock();
    ASSERT_TRUE(action);
    log->calls.clear();
    action->openPreferences();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"makePreferencesCoordinator", "preferences.start", "popover.close"}));

    log->calls.clear();
    // With neither list given, the same call leads to the preferences. They are open by now, so
    // only showWindow is expected.
    fromMainScreen.openPreferences(std::nullopt, std::nullopt);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"preferences.showWindow"}));
}

TEST_F(AppCoordinatorTest, LogoutStopsTheConnectionClosesThePopoverAndShowsOnboarding) {
    signInWithProfileDone();
    auto coordinator = make();
    popover->shown = true;
    // The member goes before the notice is posted, because the coordinator asks for the current
    // user while handling it. The profile step stays done, yet onboarding begins at its start
    // screen.
    signedIn = false;
    // Neither start() nor a drain of the main queue comes before the check, so the coordinator has
    // to listen from make() on and handle the notice within the post.
    center.post(NotificationName::didLogoutNotificationKey);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"stopConnection", "popover.close", "makeTwoFactorCoordinator",
                                                     "makeOnboardingCoordinator", "onboarding.showStartScreen"}));
    log->calls.clear();
    popover->shown = true;
    // Quitting closes the popover but does not stop the connection here; in the app delegate's
    // tests the disconnect follows this notice as a separate step.
    center.post(NotificationName::willQuit);
    EXPECT_EQ(log->calls, (std::vector<std::string>{"popover.close"}));
}

TEST_F(AppCoordinatorTest, TwoFactorCoordinatorIsKeptUntilAMemberIsStored) {
    auto coordinator = make();
    coordinator->showOnboarding();
    // The same call is made twice, and only the answer to whether there is a member differs.
    // Without one the coordinator is kept, with one it is released.
    coordinator->twoFactorCoordinatorDidFinish();
    EXPECT_TRUE(coordinator->twoFactorCoordinator());
    signedIn = true;
    coordinator->twoFactorCoordinatorDidFinish();
    EXPECT_FALSE(coordinator->twoFactorCoordinator());
}

// Builds an entry of which only the kind and the enabled flag matter to these tests.
TwoFactorAuthMethod method(TwoFactorAuthMethod::Method kind, bool enabled) {
    return TwoFactorAuthMethod(kind, enabled, std::nullopt);
}

// When a second method is offered, and what happens to the completion.
TEST_F(AppCoordinatorTest, AlternativeMethodOfferTable) {
    using M = TwoFactorAuthMethod::Method;
    // An empty offeredTitleKey differs from none: the offer is made, but its button has no title,
    // as for recovery. In these rows an offer needs the flag, a single enabled method and another
    // that is off: totp on with sms off offers sms, while totp alone, both on or both off offer
    // nothing.
    struct Case {
        const char* name;
        bool suggest;
        std::vector<TwoFactorAuthMethod> methods;
        std::optional<std::string> offeredTitleKey;  // none: no offer, completion runs
    };
    const std::vector<Case> cases{
        {"totp on, sms off", true, {method(M::totp, true), method(M::sms, false)},
         "2fa_enable_alternative_sms_method_action_title"},
        {"sms on, totp off", true, {method(M::sms, true), method(M::totp, false)},
         "2fa_enable_alternative_totp_method_action_title"},
        {"recovery offered has no title", true, {method(M::totp, true), method(M::recovery, false)}, ""},
        {"two enabled", true, {method(M::totp, true), method(M::sms, true)}, std::nullopt},
        {"none enabled", true, {method(M::totp, false), method(M::sms, false)}, std::nullopt},
        {"flag off", false, {method(M::totp, true), method(M::sms, false)}, std::nullopt},
        {"empty list", true, {}, std::nullopt},
        {"only one method, enabled", true, {method(M::totp, true)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Making an offer turns this flag off, so each row sets it again; otherwise the rows after
        // the first would offer nothing.
        settings->setSuggestToSetupAlternative2FAMethod(c.suggest);
        screens->alerts.clear();
        auto coordinator = make();
        // A counter and not a flag, so that a completion run twice would fail as well.
        int completions = 0;
        coordinator->offerAlternative2FAMethod(c.methods, [&] { ++completions; });
        if (!c.offeredTitleKey) {
            EXPECT_EQ(completions, 1);
            EXPECT_TRUE(screens->alerts.empty());
            // Without an offer the setting keeps its value, so the chance to suggest a method is
            // not used up.
            EXPECT_EQ(settings->suggestToSetupAlternative2FAMethod(), c.suggest);
            continue;
        }
        // When an offer is made, the completion has not run by the time the call returns, while
        // the setting is already off, before the user has answered.
        EXPECT_EQ(completions, 0);
        EXPECT_FALSE(settings->suggestToSetupAlternative2FAMethod());
        ASSERT_EQ(screens->alerts.size(), 1u);
        const auto& alert = screens->alerts[0];
        EXPECT_EQ(alert.parent, TwoFactorAlert::Parent::none);
        EXPECT_EQ(alert.title, localizedString("2fa_enable_alternative_method_title"));
        // An empty key skips the lookup, and the title itself is expected to be empty.
        EXPECT_EQ(alert.primaryTitle, c.offeredTitleKey->empty() ? "" : localizedString(*c.offeredTitleKey));
        EXPECT_EQ(alert.secondaryTitle, localizedString("2fa_enable_alternative_method_skip_action_title"));
    }
}

TEST_F(AppCoordinatorTest, AcceptingTheOfferSetsTheMethodUpAndSkippingOnlyReports) {
    settings->setSuggestToSetupAlternative2FAMethod(true);
    auto coordinator = make();
    coordinator->offerAlternative2FAMethod(
        {method(TwoFactorAuthMethod::Method::totp, true), method(TwoFactorAuthMethod::Method::sms, false)});
    ASSERT_EQ(screens->alerts.size(), 1u);
    log->calls.clear();
    // Calls the stored action as a press of the button would. No two-factor coordinator exists at
    // this point, so accepting makes one before the set-up begins.
    screens->alerts[0].primaryAction();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"makeTwoFactorCoordinator", "setupTwoFactorMethod sms"}));
    EXPECT_TRUE(coordinator->twoFactorCoordinator());
    ASSERT_EQ(tracked.size(), 1u);
    EXPECT_EQ(tracked[0].category, TallyraCategory::twoFA);
    EXPECT_EQ(tracked[0].action, TallyraAction::enableAlternativeTwoFAMethodPrompt);
    // The text names the offered method, sms, and not totp, which is already on.
    EXPECT_EQ(tracked[0].text, "sms");
    EXPECT_EQ(tracked[0].kind, TallyraTwoFactorAction::setupAlternativeMethod);

    log->calls.clear();
    // Skipping opens no screen. Its event is added after that of the accepted offer, hence the
    // index 1 below.
    screens->alerts[0].secondaryAction();
    EXPECT_TRUE(log->calls.empty());
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[1].kind, TallyraTwoFactorAction::skipAlternativeMethodSetup);
}

TEST_F(AppCoordinatorTest, OnboardingFinishedOffersTheMethodOrShowsThePopover) {
    signInWithProfileDone();
    auto coordinator = make();
    coordinator->showOnboarding();
    log->calls.clear();
    // No methods are stored yet, so there is nothing to offer and the popover comes straight after
    // the location step.
    coordinator->onboardingDidFinish();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"userLocationUpdateStep", "popover.show"}));
    EXPECT_FALSE(coordinator->onboardingCoordinator());
    EXPECT_FALSE(coordinator->twoFactorCoordinator());

    // Enough to change the outcome for the same coordinator, since the methods are read when
    // onboarding finishes.
    storedMethods = std::vector<TwoFactorAuthMethod>{method(TwoFactorAuthMethod::Method::totp, true),
                                                     method(TwoFactorAuthMethod::Method::sms, false)};
    settings->setSuggestToSetupAlternative2FAMethod(true);
    popover->shown = false;
    log->calls.clear();
    coordinator->onboardingDidFinish();
    // The popover is not shown along with the alert: "popover.show" is absent from the list.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"userLocationUpdateStep", "presentTwoFactorAlert"}));
}

TEST_F(AppCoordinatorTest, MethodsChangeOffersOnlyOutsideOnboardingAndSetupShowsTheEnabledAlert) {
    storedMethods = std::vector<TwoFactorAuthMethod>{method(TwoFactorAuthMethod::Method::totp, true),
                                                     method(TwoFactorAuthMethod::Method::sms, false)};
    settings->setSuggestToSetupAlternative2FAMethod(true);
    auto coordinator = make();
    coordinator->showOnboarding();
    // The flag is on and the methods would qualify, so only the open onboarding holds the offer
    // back.
    center.post(NotificationName::twoFactorAuthMethodsDidChangeNotficationKey);
    EXPECT_TRUE(screens->alerts.empty());
    coordinator->onboardingDidFinish();
    // Finishing onboarding can make an offer of its own from the same methods, adding an alert and
    // turning the flag off. Both are put back so that the next post is judged alone.
    screens->alerts.clear();
    settings->setSuggestToSetupAlternative2FAMethod(true);
    center.post(NotificationName::twoFactorAuthMethodsDidChangeNotficationKey);
    EXPECT_EQ(screens->alerts.size(), 1u);

    log->calls.clear();
    center.post(NotificationName::twoFactorAlternativeMethodDidSetup);
    // The confirmation is shown first, and the refresh of the methods does not hold it up.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"presentTwoFactorAlert", "refreshTwoFactorMethods"}));
    // Unlike the offer, which has no parent, this alert belongs to the preferences window and has
    // a single button.
    EXPECT_EQ(screens->alerts.back().parent, TwoFactorAlert::Parent::preferencesWindow);
    EXPECT_FALSE(screens->alerts.back().secondaryTitle);
}

} // namespace
} // namespace velmora
