/*
 * Checks the preferences window coordinator: which tabs it offers, what it does on start, language
 * change and logout, and how it runs two-factor set-up and removal. The window, analytics tracker,
 * refreshes, logout and set-up flow are fakes writing to one shared log, so a test can compare the
 * order of steps across all of them. The two-factor coordinator and service are the real classes,
 * with the fake flow beneath them. Requests to that flow stay pending until the test settles them,
 * and their results arrive only after the main queue has been drained.
 */
#include "Core/LocalizedString.h"
#include "TwoFactor/TwoFactorServiceError.h"
#include "UI/Screens/Preferences/Logic/PreferencesToolbarItem.h"
#include "UI/Screens/Preferences/Logic/PreferencesWindowCoordinator.h"

#include "platform/concurrency/RunLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

using Method = TwoFactorAuthMethod::Method;

// Shared by all fakes through one pointer. Separate logs would show what was called but not which
// came first.
struct Log {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
};

class RecordingWindow final : public PreferencesWindowing {
public:
    RecordingWindow(std::shared_ptr<Log> log, std::weak_ptr<PreferencesWindowDelegate> delegate)
        : log_(std::move(log)), delegate_(std::move(delegate)) {}
    void showScreen(PreferencesToolbarItem item) override { log_->add("screen " + PreferencesToolbarItems::rawValue(item)); }
    void makeKeyAndOrderFront() override { log_->add("front"); }
    void orderOut() override { log_->add("orderOut"); }
    // Marks itself closed before calling the delegate, so isOpen() already answers false inside
    // the callback. The delegate is held weakly and may be gone by then; in that case the close is
    // just logged.
    void close() override {
        log_->add("close");
        open_ = false;
        if (auto delegate = delegate_.lock()) delegate->preferencesWindowDidClose();
    }
    bool isOpen() const override { return open_; }

private:
    std::shared_ptr<Log> log_;
    std::weak_ptr<PreferencesWindowDelegate> delegate_;
    bool open_ = true;
};

class RecordingTracker final : public AnalyticsTracker {
public:
    explicit RecordingTracker(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    // The third argument is left out of the line, so expected events read as category/action.
    void track(const std::string& category, const std::string& action, const std::string&) override {
        log_->add("event " + category + "/" + action);
    }

private:
    std::shared_ptr<Log> log_;
};

// The set-up flow as the two-factor subsystem runs it; the test settles each request.
class FakeSetupFlow final : public TwoFactorSetupFlowProtocol {
public:
    explicit FakeSetupFlow(std::shared_ptr<Log> log) : log_(std::move(log)), tracker_(std::make_shared<RecordingTracker>(log_)) {}
    const std::optional<std::string>& setupToken() const override { return token_; }
    // The token is stored first and then tested, so an empty optional is logged as cleared and
    // anything else as set.
    void setSetupToken(std::optional<std::string> token) override {
        token_ = std::move(token);
        log_->add(token_ ? "token set" : "token cleared");
    }
    std::shared_ptr<AnalyticsTracker> tallyra() const override { return tracker_; }
    // Does not settle the request: the seal is kept for the test. The three set-up variants share
    // the setups list, so setups.back() is the latest request of whichever kind.
    void beginSetup(platform::Seal<void> seal, bool forced) override {
        log_->add(std::string("beginSetup ") + (forced ? "forced" : "not forced"));
        setups.push_back(seal);
    }
    void beginSMSSetup(platform::Seal<void> seal) override {
        log_->add("beginSMSSetup");
        setups.push_back(seal);
    }
    void beginTOTPSetup(platform::Seal<void> seal) override {
        log_->add("beginTOTPSetup");
        setups.push_back(seal);
    }
    void disableMethod(platform::Seal<std::optional<TwoFactorSetupToken>> seal, TwoFactorAuthMethod method) override {
        log_->add("disable " + method.rawValue());
        // Fulfilled by the test with a token or with nullopt; that difference decides between
        // logging out and showing an alert.
        removals.push_back(seal);
    }
    std::vector<platform::Seal<void>> setups;
    std::vector<platform::Seal<std::optional<TwoFactorSetupToken>>> removals;

private:
    std::shared_ptr<Log> log_;
    std::shared_ptr<AnalyticsTracker> tracker_;
    // Starts non-empty, so there is a leftover token for a new set-up to clear.
    std::optional<std::string> token_{"old"};
};

class RecordingDelegate final : public PreferencesCoordinatorDelegate {
public:
    void preferencesCoordinatorDidFinish() override { ++finished; }
    // A counter rather than a flag, so a second finish call would show up as 2.
    int finished = 0;
};

class PreferencesCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        flow = std::make_shared<FakeSetupFlow>(log);
        // Logs the tabs as a comma-separated list, for example general,autoconnect, and returns a
        // window that reports its closing to the coordinator through windowDelegate.
        dependencies.makeWindow = [this](const std::vector<PreferencesToolbarItem>& items,
                                         std::weak_ptr<PreferencesWindowControllerDelegate>,
                                         std::weak_ptr<PreferencesWindowDelegate> windowDelegate) {
            std::string tabs;
            for (auto item : items) tabs += (tabs.empty() ? "" : ",") + PreferencesToolbarItems::rawValue(item);
            log->add("window " + tabs);
            return std::make_shared<RecordingWindow>(log, windowDelegate);
        };
        // Both smart access conditions are off by default, so the tab is absent unless a test
        // replaces these callbacks before making the coordinator.
        dependencies.isSmartAccessEnabled = [] { return false; };
        dependencies.gatewayAllowsSmartAccess = [] { return false; };
        dependencies.unhideApplication = [this] { log->add("unhide"); };
        dependencies.tallyra = std::make_shared<RecordingTracker>(log);
        dependencies.refreshOrganizationSettings = refresh("organization settings");
        dependencies.refreshUserServices = refresh("user services");
        dependencies.refreshTwoFactorMethods = refresh("two-factor methods");
        // Reads the field when called, so a test can set the method list after start, as if a
        // refresh had just brought it in.
        dependencies.storedTwoFactorMethods = [this] { return stored; };
        // Only logs. The didLogout notification does not follow by itself; a test that needs it
        // posts it.
        dependencies.logout = [this](bool byUser) { log->add(byUser ? "logout by user" : "logout by app"); };
        dependencies.makeTwoFactorCoordinator = [this](std::weak_ptr<TwoFactorCoordinatorDelegate> delegate,
                                                       std::function<void()> onClose) {
            log->add("two-factor coordinator");
            // The last callback returns null, so no two-factor window is built for these tests.
            auto made = std::make_shared<TwoFactorCoordinator>(std::move(delegate), TwoFactorCoordinator::Session{}, std::move(onClose),
                                                               [](TwoFactorCoordinator&) { return nullptr; });
            // Kept so tests can press the close button on a coordinator and tell an old one from
            // its replacement.
            twoFactorCoordinators.push_back(made);
            return made;
        };
        dependencies.makeTwoFactorService = [this](const std::shared_ptr<TwoFactorCoordinator>&) {
            return std::make_shared<TwoFactorService>(nullptr, nullptr, flow, nullptr);
        };
        dependencies.presentTwoFactorAlert = [this](const TwoFactorAlert& alert) {
            alerts.push_back(alert);
            log->add("alert");
        };
        // A center of its own keeps these posts away from the default one. The coordinator gets a
        // plain pointer, which stays valid because the coordinators are locals of the tests and
        // end before the fixture.
        dependencies.center = &center;
    }

    // A flow still pending holds its service, which holds the flow: drop what is left.
    void TearDown() override {
        flow->setups.clear();
        flow->removals.clear();
    }

    // Makes a refresh that logs its name and, if it was given a callback, holds that back until
    // the test runs it. The suffix in the line tells the two kinds of call apart.
    PreferencesWindowCoordinator::ForcedRefresh refresh(std::string name) {
        return [this, name](std::function<void(bool)> onUpdate) {
            log->add("refresh " + name + (onUpdate ? " with callback" : ""));
            if (onUpdate) pendingCallbacks.push_back(std::move(onUpdate));
        };
    }

    // Starts the coordinator and then empties the log, so tests that use it list just the steps
    // after start-up.
    std::shared_ptr<PreferencesWindowCoordinator> started() {
        auto coordinator = PreferencesWindowCoordinator::make(delegate, dependencies);
        coordinator->start();
        log->lines.clear();
        return coordinator;
    }

    // Runs what is waiting on the main queue, on the calling thread. Without it the completions of
    // settled requests would not have arrived yet.
    void drain() { platform::RunLoop::drainMainQueue(); }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    std::shared_ptr<FakeSetupFlow> flow;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    platform::NotificationCenter center;
    PreferencesWindowCoordinator::Dependencies dependencies;
    std::optional<std::vector<TwoFactorAuthMethod>> stored;
    std::vector<std::function<void(bool)>> pendingCallbacks;
    std::vector<std::shared_ptr<TwoFactorCoordinator>> twoFactorCoordinators;
    std::vector<TwoFactorAlert> alerts;
};

TEST(PreferencesToolbarItemTest, RawValuesLabelsAndImages) {
    struct Case {
        PreferencesToolbarItem item;
        const char* raw;
        const char* labelKey;
        const char* image;
    };
    const Case cases[] = {
        {PreferencesToolbarItem::general, "general", "preferences_tab_title_general", "SettingsTabGeneral"},
        {PreferencesToolbarItem::autoconnect, "autoconnect", "preferences_tab_title_autoconnect", "SettingsTabAutoConnect"},
        {PreferencesToolbarItem::vpnProtocol, "vpnProtocol", "preferences_tab_title_vpn_protocol", "SettingsTabVPNProtocol"},
        {PreferencesToolbarItem::biometrics, "biometrics", "preferences_tab_title_biometrics", "SettingsTabBiometrics"},
        {PreferencesToolbarItem::smartAccess, "smartAccess", "preferences_tab_title_smart_access", "SettingsTabSmartAccess"},
        {PreferencesToolbarItem::account, "account", "preferences_tab_title_account", "SettingsTabAccount"},
        {PreferencesToolbarItem::advanced, "advanced", "preferences_tab_title_advanced", "SettingsTabAdvanced"},
    };
    // Checked first, so that a newly added tab without a row here stops the test; the loop then
    // relies on table and allCases() having the same order.
    ASSERT_EQ(PreferencesToolbarItems::allCases().size(), std::size(cases));
    for (size_t index = 0; index < std::size(cases); ++index) {
        const auto& entry = cases[index];
        EXPECT_EQ(PreferencesToolbarItems::allCases()[index], entry.item);
        EXPECT_EQ(PreferencesToolbarItems::rawValue(entry.item), entry.raw);
        EXPECT_EQ(PreferencesToolbarItems::fromRawValue(entry.raw), entry.item);
        EXPECT_EQ(PreferencesToolbarItems::labelKey(entry.item), entry.labelKey);
        EXPECT_EQ(PreferencesToolbarItems::label(entry.item), localizedString(entry.labelKey));
        EXPECT_EQ(PreferencesToolbarItems::imageName(entry.item), entry.image);
    }
    // The lookup takes exact raw values: a different case, an underscore or a trailing space is
    // refused, not corrected.
    for (const char* other : {"General", "vpnprotocol", "", "smart_access", "general "}) {
        EXPECT_FALSE(PreferencesToolbarItems::fromRawValue(other).has_value()) << other;
    }
}

// Smart access appears only when the setting and the gateways both allow it, and then between
// biometrics and account. Either one alone gives the same list as neither.
TEST_F(PreferencesCoordinatorTest, TabListFollowsTheSettingAndTheGateways) {
    struct Case {
        bool setting;
        bool gateway;
        const char* window;
    };
    const Case cases[] = {
        {false, false, "window general,autoconnect,vpnProtocol,biometrics,account,advanced"},
        {true, false, "window general,autoconnect,vpnProtocol,biometrics,account,advanced"},
        {false, true, "window general,autoconnect,vpnProtocol,biometrics,account,advanced"},
        {true, true, "window general,autoconnect,vpnProtocol,biometrics,smartAccess,account,advanced"},
    };
    for (const auto& entry : cases) {
        dependencies.isSmartAccessEnabled = [&] { return entry.setting; };
        dependencies.gatewayAllowsSmartAccess = [&] { return entry.gateway; };
        log->lines.clear();
        auto coordinator = PreferencesWindowCoordinator::make(delegate, dependencies);
        coordinator->start();
        // Guards front(), which must not be called on an empty vector.
        ASSERT_FALSE(log->lines.empty());
        EXPECT_EQ(log->lines.front(), entry.window) << entry.setting << entry.gateway;
    }
}

TEST_F(PreferencesCoordinatorTest, StartShowsGeneralThenTracksThenForcesTheThreeRefreshesInOrder) {
    auto coordinator = PreferencesWindowCoordinator::make(delegate, dependencies);
    coordinator->start();
    // The refresh lines have no "with callback" suffix: on start the three are requested without
    // waiting for a result.
    EXPECT_EQ(log->lines, (std::vector<std::string>{
                              "window general,autoconnect,vpnProtocol,biometrics,account,advanced",
                              "screen general",
                              "front",
                              "event Preferences/Show Preferences",
                              "refresh organization settings",
                              "refresh user services",
                              "refresh two-factor methods",
                          }));
}

// Selecting the tab already shown still builds it again, hence two account lines. A language
// change on the main thread acts inside post and goes to general, not back to the account tab.
TEST_F(PreferencesCoordinatorTest, TabsBuildNewScreensAndLanguageChangeShowsAFreshGeneral) {
    auto coordinator = started();
    coordinator->showSelectedTab(PreferencesToolbarItem::account);
    coordinator->showSelectedTab(PreferencesToolbarItem::account);
    center.post("languageDidChangeNotificationKey");
    EXPECT_EQ(log->lines, (std::vector<std::string>{"screen account", "screen account", "screen general"}));
}

TEST_F(PreferencesCoordinatorTest, LanguageChangePostedOffTheMainThreadArrivesOnTheMainQueue) {
    auto coordinator = started();
    // join() ensures the post has finished before the log is checked. The log is still empty then,
    // so the work was queued and not done on the posting thread; draining runs it.
    std::thread([this] { center.post("languageDidChangeNotificationKey"); }).join();
    EXPECT_TRUE(log->lines.empty());
    drain();
    EXPECT_EQ(log->lines, std::vector<std::string>{"screen general"});
}

TEST_F(PreferencesCoordinatorTest, LogoutClosesTheWindowAndFinishesTheCoordinator) {
    auto coordinator = started();
    // The notification makes the coordinator close the window, and the window's close callback in
    // turn finishes the coordinator. One close line and a count of 1 show that this does not run
    // twice.
    center.post("didLogoutNotificationKey");
    EXPECT_EQ(log->lines, std::vector<std::string>{"close"});
    EXPECT_EQ(delegate->finished, 1);
    // Nothing more is heard once the window is gone.
    center.post("languageDidChangeNotificationKey");
    // A direct call is ignored as well once the window is closed, not just the notifications.
    coordinator->showSelectedTab(PreferencesToolbarItem::general);
    EXPECT_EQ(log->lines, std::vector<std::string>{"close"});
}

TEST_F(PreferencesCoordinatorTest, ShowWindowBringsThePreferencesAndThenTheTwoFactorWindowForward) {
    auto coordinator = started();
    coordinator->showWindow();
    // No two-factor flow is running here, so the preferences window alone is brought forward,
    // after the application is unhidden.
    EXPECT_EQ(log->lines, (std::vector<std::string>{"unhide", "front"}));
}

TEST_F(PreferencesCoordinatorTest, SetUpOrdersTheWindowOutAndCompletesWhenTheFlowEndsEitherWay) {
    auto coordinator = started();
    for (bool succeeds : {true, false}) {
        log->lines.clear();
        int completions = 0;
        coordinator->setUpTwoFactorAuthentication([&] { ++completions; });
        // The preferences window is hidden before the two-factor coordinator is made, and the old
        // setup token is cleared before the flow begins, so a set-up does not start with a token
        // from an earlier one.
        EXPECT_EQ(log->lines, (std::vector<std::string>{"orderOut", "two-factor coordinator", "event 2FA/Open 2FA methods list",
                                                        "token cleared", "beginSetup not forced"}));
        ASSERT_FALSE(flow->setups.empty());
        if (succeeds) {
            flow->setups.back().fulfill();
        } else {
            flow->setups.back().reject(TwoFactorServiceError(TwoFactorServiceError::Case::twoFactorFlowCanceled));
        }
        // Settling the request alone completes nothing: the result travels through the main queue.
        // The completion takes no argument, so the caller is told that the flow ended, not whether
        // it succeeded.
        EXPECT_EQ(completions, 0);
        drain();
        EXPECT_EQ(completions, 1) << succeeds;
    }
    // Each flow replaced the coordinator before it.
    ASSERT_EQ(twoFactorCoordinators.size(), 2u);
    EXPECT_EQ(coordinator->twoFactorCoordinator(), twoFactorCoordinators[1]);
}

// An SMS method goes straight to beginSMSSetup, past the method list. The request is never settled
// here; the close button alone has to complete the call.
TEST_F(PreferencesCoordinatorTest, EnableRunsTheMethodSetUpAndTheCloseButtonCompletes) {
    auto coordinator = started();
    int completions = 0;
    coordinator->enableTwoFactorMethod(TwoFactorAuthMethod(Method::sms, false, std::nullopt), [&] { ++completions; });
    EXPECT_EQ(log->lines, (std::vector<std::string>{"orderOut", "two-factor coordinator", "event 2FA/Open phone number input",
                                                    "token cleared", "beginSMSSetup"}));
    twoFactorCoordinators.back()->onWindowCloseButtonPressed();
    EXPECT_EQ(completions, 1);
    // Closing and finishing are separate steps. The close button ran the completion; this call
    // releases the two-factor coordinator and brings the hidden preferences window back.
    coordinator->twoFactorCoordinatorDidFinish();
    EXPECT_EQ(coordinator->twoFactorCoordinator(), nullptr);
    EXPECT_EQ(log->lines.back(), "front");
}

TEST_F(PreferencesCoordinatorTest, DisablingTheLastMandatoryMethodLogsOutAsTheApp) {
    auto coordinator = started();
    int completions = 0;
    coordinator->disableTwoFactorMethod(TwoFactorAuthMethod(Method::totp, true, std::nullopt), [&] { ++completions; });
    EXPECT_EQ(log->lines, (std::vector<std::string>{"two-factor coordinator", "disable totp"})); // the window stays
    ASSERT_NE(coordinator->twoFactorService(), nullptr);
    // A removal that returns a setup token means two-factor has to be set up anew, so the session
    // ends. The logout counts as the app's, not the user's, and the service is released.
    flow->removals.back().fulfill(TwoFactorSetupToken(std::string("setup")));
    drain();
    EXPECT_EQ(log->lines.back(), "logout by app");
    EXPECT_EQ(coordinator->twoFactorService(), nullptr);
    EXPECT_EQ(completions, 1);
    // Posted by hand because the logout callback just logs. The window stays open until this
    // notification arrives.
    center.post("didLogoutNotificationKey");
    EXPECT_EQ(log->lines.back(), "close");
    EXPECT_EQ(delegate->finished, 1);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(PreferencesCoordinatorTest, DisablingOneOfTwoMethodsShowsTheAlertOnceAfterTheRefresh) {
    auto coordinator = started();
    int completions = 0;
    coordinator->disableTwoFactorMethod(TwoFactorAuthMethod(Method::sms, true, std::nullopt), [&] { ++completions; });
    // Without a token the session goes on. The caller's completion runs right after the drain,
    // while the alert waits for the refresh that was just requested.
    flow->removals.back().fulfill(std::nullopt);
    drain();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(log->lines.back(), "refresh two-factor methods with callback");
    ASSERT_EQ(pendingCallbacks.size(), 1u);
    // Set after the removal but before the callback, because the alert text depends on the
    // refreshed list. TOTP is still enabled in it, so the plain subtitle is expected and not the
    // one for the last method.
    stored = std::vector<TwoFactorAuthMethod>{TwoFactorAuthMethod(Method::totp, true, std::nullopt),
                                              TwoFactorAuthMethod(Method::sms, false, std::nullopt)};
    log->lines.clear();
    pendingCallbacks.front()(true);
    // The account screen is rebuilt before the alert appears, so the alert stands over the new
    // state.
    EXPECT_EQ(log->lines, (std::vector<std::string>{"screen account", "alert"}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].parent, TwoFactorAlert::Parent::preferencesWindow);
    EXPECT_EQ(alerts[0].title, localizedString("2fa_disabled_sms_success_title"));
    EXPECT_EQ(alerts[0].subtitle, localizedString("2fa_disabled_success_subtitle"));
    EXPECT_EQ(alerts[0].primaryTitle, localizedString("ok"));
    EXPECT_FALSE(static_cast<bool>(alerts[0].primaryAction));
}

// The two-factor coordinator is still made, but the flow gets no removal request, and no refresh,
// alert or logout follows. The caller is completed all the same.
TEST_F(PreferencesCoordinatorTest, DisablingAMethodThatIsOffOnlyCompletes) {
    auto coordinator = started();
    int completions = 0;
    coordinator->disableTwoFactorMethod(TwoFactorAuthMethod(Method::sms, false, std::nullopt), [&] { ++completions; });
    drain();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(log->lines, std::vector<std::string>{"two-factor coordinator"});
    EXPECT_TRUE(flow->removals.empty());
}

// The title depends on the removed method, the subtitle on whether a stored method is still
// enabled. SMS removed with TOTP stored but off gives the last-method subtitle, and so does a
// missing list.
TEST(PreferencesMethodDisabledAlertTest, TitleAndSubtitleKeys) {
    using Methods = std::optional<std::vector<TwoFactorAuthMethod>>;
    struct Case {
        Method method;
        Methods stored;
        const char* titleKey;
        const char* subtitleKey;
    };
    const Case cases[] = {
        {Method::totp, std::vector<TwoFactorAuthMethod>{{Method::sms, true, std::nullopt}}, "2fa_disabled_totp_success_title",
         "2fa_disabled_success_subtitle"},
        {Method::sms, std::vector<TwoFactorAuthMethod>{{Method::totp, false, std::nullopt}}, "2fa_disabled_sms_success_title",
         "2fa_disabled_last_success_subtitle"},
        {Method::sms, std::nullopt, "2fa_disabled_sms_success_title", "2fa_disabled_last_success_subtitle"},
        {Method::recovery, std::vector<TwoFactorAuthMethod>{{Method::sms, true, std::nullopt}}, nullptr,
         "2fa_disabled_success_subtitle"},
    };
    for (const auto& entry : cases) {
        auto alert = PreferencesWindowCoordinator::methodDisabledAlert(entry.method, entry.stored);
        // Recovery has no title key, so its alert is expected with an empty title; the subtitle is
        // chosen in the same way as for the others.
        EXPECT_EQ(alert.title, entry.titleKey ? localizedString(entry.titleKey) : std::string());
        EXPECT_EQ(alert.subtitle, localizedString(entry.subtitleKey));
    }
}

} // namespace
} // namespace velmora
