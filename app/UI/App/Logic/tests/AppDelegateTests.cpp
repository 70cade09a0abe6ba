/*
 * Takes the app delegate through launch, quit, reopen and URL opening, with callbacks that record
 * in place of its collaborators. The fixture's callbacks and the willQuit notice go into one list,
 * so their order can be compared; replies to a delayed quit are kept apart. A quit has two stages:
 * the request is answered at once with "now" or "later", and after "later" the alert's answer, a
 * status notice or the time limit brings the final reply. The tests set the tunnel status and the
 * clock themselves and drain the main queue to run pending work.
 */
#include "UI/App/Logic/AppDelegate.h"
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

// Notes each call instead of acting on it. The hook onRegainFocus is inherited from the base, so
// the delegate can fill it in here as it would on the real manager.
class RecordingDeepLinks final : public DeepLinkManager {
public:
    using DeepLinkManager::DeepLinkManager;
    void didFinishLaunching() override { events.push_back("didFinishLaunching"); }
    void handle(const std::vector<std::string>& urls) override {
        for (const auto& url : urls) events.push_back("handle " + url);
    }
    std::vector<std::string> events;
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings = std::make_shared<AppSettings>(std::make_shared<platform::UserDefaults>(home.path() / "d.json"));
        // Puts the notice into the same list as the callbacks, which lets the tests check that it
        // comes before the disconnect.
        willQuitToken = center.addObserver(NotificationName::willQuit, [this](const platform::Notification&) {
            events.push_back("willQuit");
        });
    }

    std::shared_ptr<AppDelegate> make() {
        AppDelegate::Parts parts;
        parts.appSettings = settings;
        parts.deepLinkManager = deepLinks;
        // Reads the fixture's status at each call, so a test can move the tunnel on while the
        // delegate waits.
        parts.currentStatus = [this] { return status; };
        parts.disconnect = [this] { events.push_back("disconnect"); };
        // The alert is left unanswered and its answer callback kept, so that a test can look at
        // the state in between and choose both the button and the box.
        parts.presentQuitAlert = [this](const AppDelegate::QuitAlert& alert, AppDelegate::QuitAlertAnswer answer) {
            events.push_back("alert");
            shownAlert = alert;
            pendingAnswer = std::move(answer);
        };
        parts.replyToApplicationShouldTerminate = [this](bool yes) { replies.push_back(yes); };
        parts.postLauncherTermination = [this] { events.push_back("postLauncherTermination"); };
        parts.forceSingletons = [this] { events.push_back("forceSingletons"); };
        parts.logger = logger;
        parts.center = &center;
        return std::make_shared<AppDelegate>(std::move(parts));
    }

    // The status changes before the post because the notice carries only a name: the delegate has
    // to ask currentStatus for the value. The drain then runs whatever the notice queued.
    void postStatus(VPNStatus next) {
        status = std::move(next);
        center.post(NotificationName::vpnStatusDidChangeNotification);
        platform::RunLoop::drainMainQueue();
    }

    testsupport::TempHome home;
    // Covers the whole fixture, so the time limit on quitting follows advance() in each test and
    // no real seconds pass.
    platform::VirtualClock::Scope clock;
    platform::NotificationCenter center;
    platform::ObserverToken willQuitToken;
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<RecordingDeepLinks> deepLinks = std::make_shared<RecordingDeepLinks>();
    std::shared_ptr<testing::RecordingLineLogger> logger = std::make_shared<testing::RecordingLineLogger>();
    VPNStatus status = VPNStatus::disconnected(std::nullopt);
    std::vector<std::string> events;
    std::vector<bool> replies;
    std::optional<AppDelegate::QuitAlert> shownAlert;
    AppDelegate::QuitAlertAnswer pendingAnswer;
};

// The quit tests depend on the state being connected; the address and the name merely fill the
// fields.
VPNStatus connectedStatus() {
    return VPNStatus::connected(7, "10.0.0.1", "gw", clientapi::ServerProtocol::udp, std::nullopt, std::nullopt);
}

// A quit request in each tunnel state and setting, with the confirmation's answer.
TEST_F(AppDelegateTest, QuitTable) {
    using Reply = AppDelegate::TerminateReply;
    // The stored values are optional because a missing setting and a stored false are different
    // results. Answering no with the box checked leaves the setting missing, while yes with the
    // box unchecked stores false. An empty answer means that no alert is to be answered in that
    // row.
    struct Case {
        const char* name;
        VPNStatus status;
        std::optional<bool> storedSuppression;  // "disconnectAlertOnQuit"
        std::optional<std::pair<bool, bool>> answer;  // first button, box checked
        Reply reply;
        std::vector<std::string> events;
        std::optional<bool> storedAfter;
    };
    const std::vector<Case> cases{
        {"disconnected quits at once", VPNStatus::disconnected(std::nullopt), std::nullopt, std::nullopt,
         Reply::terminateNow, {}, std::nullopt},
        {"invalid quits at once", VPNStatus::invalid(), std::nullopt, std::nullopt, Reply::terminateNow, {}, std::nullopt},
        {"connected asks; yes unchecked stores false", connectedStatus(), std::nullopt, std::pair{true, false},
         Reply::terminateLater, {"alert", "willQuit", "disconnect"}, false},
        {"connected asks; yes checked stores true", connectedStatus(), std::nullopt, std::pair{true, true},
         Reply::terminateLater, {"alert", "willQuit", "disconnect"}, true},
        {"connected asks; no stores nothing", connectedStatus(), std::nullopt, std::pair{false, true},
         Reply::terminateLater, {"alert"}, std::nullopt},
        {"suppressed: no alert", connectedStatus(), true, std::nullopt, Reply::terminateLater, {"willQuit", "disconnect"}, true},
        {"stored false still asks", connectedStatus(), false, std::pair{false, false}, Reply::terminateLater, {"alert"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the key instead of writing false, since the rows tell the two apart and an
        // earlier row may have stored a value.
        settings->defaults()->remove(AppSettings::Keys::disconnectAlertOnQuit);
        if (c.storedSuppression) {
            // A stored true means that the alert is suppressed, whatever the name suggests: that
            // row gets no alert, while a stored false and a missing value both ask.
            settings->setDisconnectAlertOnQuit(*c.storedSuppression);
        }
        events.clear();
        replies.clear();
        // Cleared so that the check below notices a missing alert instead of finding the answer
        // callback of an earlier row.
        pendingAnswer = nullptr;
        status = c.status;
        // A new delegate for each row, because a request made while one is already waiting is
        // handled differently.
        auto delegate = make();
        EXPECT_EQ(delegate->applicationShouldTerminate(), c.reply);
        if (c.answer) {
            ASSERT_TRUE(pendingAnswer);
            pendingAnswer(c.answer->first, c.answer->second);
        }
        // After a yes, or with the alert suppressed, willQuit goes out before the disconnect
        // starts. After a no there is neither.
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(settings->defaults()->boolValue(AppSettings::Keys::disconnectAlertOnQuit), c.storedAfter);
        // A no is replied to at once with false, which calls off the delayed quit. After a yes the
        // reply depends on the disconnect or the time limit, which the tests below cover.
        if (c.answer && !c.answer->first) {
            EXPECT_EQ(replies, std::vector<bool>{false});
        }
    }
}

TEST_F(AppDelegateTest, TheAlertNamesTheProductAndHasYesThenNo) {
    status = connectedStatus();
    auto delegate = make();
    delegate->applicationShouldTerminate();
    ASSERT_TRUE(shownAlert);
    EXPECT_EQ(shownAlert->messageText, localizedString("vpn_is_active"));
    EXPECT_EQ(shownAlert->firstButton, localizedString("yes"));
    EXPECT_EQ(shownAlert->secondButton, localizedString("no"));
    EXPECT_TRUE(shownAlert->showsSuppressionButton);
    // Logged by the request itself, since nobody has answered the alert at this point.
    EXPECT_TRUE(logger->count("info: [AppDelegate] The app will be terminated after disconnect"));
}

TEST_F(AppDelegateTest, WaitEndsOnDisconnectedAndIgnoresOtherStatuses) {
    // Suppresses the alert, so the wait begins within the request and needs no answer.
    settings->setDisconnectAlertOnQuit(true);
    status = connectedStatus();
    auto delegate = make();
    delegate->applicationShouldTerminate();
    EXPECT_TRUE(delegate->isWaitingForDisconnect());
    // Disconnecting is only on the way to the end: the delegate notes it in the log and goes on
    // waiting.
    postStatus(VPNStatus::disconnecting(7, "10.0.0.1", "gw", clientapi::ServerProtocol::udp));
    EXPECT_TRUE(replies.empty());
    // The text has to match exactly, including its tag, which is AppStateManager and not
    // AppDelegate.
    EXPECT_EQ(logger->count("info: [AppStateManager] Got VPN status change notification but the current status is `" +
                            status.description() + "`. Ignoring this notification."),
              1u);
    postStatus(VPNStatus::disconnected(std::nullopt));
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_EQ(logger->count("info: [AppDelegate] The app is going to be terminated"), 1u);
    // Once answered, later notifications and the time limit do nothing.
    postStatus(VPNStatus::disconnected(std::nullopt));
    // Goes past the 15 second limit, so a timer still active after the answer would show up as a
    // second reply.
    clock.advance(20s);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(AppDelegateTest, WaitIsBoundedBy15Seconds) {
    settings->setDisconnectAlertOnQuit(true);
    status = connectedStatus();
    auto delegate = make();
    delegate->applicationShouldTerminate();
    // One second short of the limit, so there must be no reply yet.
    clock.advance(14s);
    platform::RunLoop::drainMainQueue();
    EXPECT_TRUE(replies.empty());
    // A second request while waiting neither asks nor disconnects again.
    events.clear();
    EXPECT_EQ(delegate->applicationShouldTerminate(), AppDelegate::TerminateReply::terminateLater);
    EXPECT_TRUE(events.empty());
    // 14 s and 1 s make 15 s from the first request. Had the second request started the limit
    // anew, there would be no reply here.
    clock.advance(1s);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_EQ(logger->count("info: [AppDelegate] Disconnect did not finish in time, terminating"), 1u);
    // A disconnect that completes after the limit must not bring a second reply.
    postStatus(VPNStatus::disconnected(std::nullopt));
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(AppDelegateTest, LaunchOrderThenDeepLinksThenTheLauncher) {
    auto log = std::make_shared<testing::ScreenLog>();
    AppCoordinator::Parts coordinatorParts;
    coordinatorParts.appSettings = settings;
    coordinatorParts.popover = std::make_shared<testing::FakePopover>(log);
    coordinatorParts.screens = std::make_shared<testing::FakeScreens>(log);
    // Without a member the coordinator's start opens onboarding, which decides what the toggles at
    // the end of this test do.
    coordinatorParts.hasCurrentUser = [] { return false; };
    coordinatorParts.center = &center;
    // Takes whatever arguments the event has and notes only that it came, marking the
    // coordinator's start between the other launch steps.
    coordinatorParts.track = [&](auto...) { events.push_back("appStart"); };
    auto coordinator = AppCoordinator::make(coordinatorParts);

    AppDelegate::Parts parts;
    parts.appCoodinator = coordinator;
    parts.deepLinkManager = deepLinks;
    parts.forceSingletons = [this] { events.push_back("forceSingletons"); };
    parts.postLauncherTermination = [this] { events.push_back("postLauncherTermination"); };
    parts.appSettings = settings;
    parts.center = &center;
    // A reporter that cannot start (its key is malformed) leaves the rest of the launch as it is.
    parts.crashReporter = std::make_shared<platform::CrashReporter>(
        platform::CrashReporter::Options{home.path() / "CrashReports", "https://127.0.0.1:1/v1/crash-reports", {}, {}});
    parts.crashReporterAPIKey = "0123456789ABCDEF0123456789abcdef";
    auto delegate = std::make_shared<AppDelegate>(parts);
    // The coordinator is given in the parts but becomes the delegate only during launch, as the
    // check after it shows.
    EXPECT_FALSE(delegate->delegate());
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(events, (std::vector<std::string>{"forceSingletons", "appStart", "postLauncherTermination"}));
    // The deep links keep a list of their own, and this checks that they were told of the launch
    // exactly once.
    EXPECT_EQ(deepLinks->events, std::vector<std::string>{"didFinishLaunching"});
    EXPECT_EQ(delegate->delegate(), coordinator);
    // The missing folder serves as the sign that the reporter did not start.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "CrashReports")) << "the reporter started with a malformed key";

    // Reopen and a clicked notification toggle (here: onboarding's window comes forward).
    log->calls.clear();
    // The result is false although the toggle took place. Onboarding is already open, so this call
    // and the next each bring its window forward, giving two equal entries.
    EXPECT_FALSE(delegate->applicationShouldHandleReopen());
    delegate->userNotificationDidActivate();
    EXPECT_EQ(log->calls, (std::vector<std::string>{"onboarding.showWindow", "onboarding.showWindow"}));
}

TEST_F(AppDelegateTest, OnlyTheApplicationsSchemeReachesTheDeepLinks) {
    int raised = 0;
    AppDelegate::Parts parts;
    parts.deepLinkManager = deepLinks;
    parts.appSettings = settings;
    parts.logger = logger;
    parts.bringNavigationWindowToFront = [&] { ++raised; };
    auto delegate = std::make_shared<AppDelegate>(parts);
    // The scheme is compared without regard to case, so the first and third are passed on,
    // unchanged and in order. The web address and the text that is no URL are dropped.
    delegate->openURLs({"velmora://auth?exchange_token=secret", "https://evil.example/?exchange_token=x",
                        "VELMORA://auth?exchange_token=two", "not a url"});
    EXPECT_EQ(deepLinks->events, (std::vector<std::string>{"handle velmora://auth?exchange_token=secret",
                                                            "handle VELMORA://auth?exchange_token=two"}));
    // The exchange token in these URLs is a secret, so no log line may contain even the
    // parameter's name, whether the URL was passed on or dropped.
    for (const auto& line : logger->lines()) {
        EXPECT_EQ(line.find("exchange_token"), std::string::npos) << line;
    }
    // The hook is in place although this test never runs the launch step, and calling it raises
    // the window through the callback given in the parts.
    ASSERT_TRUE(deepLinks->onRegainFocus);
    deepLinks->onRegainFocus();
    EXPECT_EQ(raised, 1);
}

} // namespace
} // namespace velmora
