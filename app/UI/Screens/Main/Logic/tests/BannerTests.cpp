/*
 * Drives the posture banner and the always-on banner through fakes that leave each asynchronous
 * answer in the test's hands. A posture test acts on the model, settles the newest promise through
 * its seal, drains the main queue with settle() and then reads the state; the cool-down moves only
 * as the test advances the virtual clock. The always-on tests keep the completions of pauses in a
 * list and call them with success or failure. What a banner shows for a given state is checked
 * separately from tables of rows.
 */
#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"
#include "UI/Screens/Main/Logic/AlwaysOnBannerModel.h"
#include "UI/Screens/Main/Logic/PostureBannerModel.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"
#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using State = PostureBannerModel::State;
using Case = State::Case;

// The compliance checker: each call returns a promise the test settles.
class FakeChecker final : public ComplianceChecking {
public:
    StatusPromise checkComplianceStatus() override { return next("check"); }
    StatusPromise recheckComplianceStatus() override { return next("recheck"); }
    // Pushes the name and the seal together, so calls and seals share an index and back() of
    // either belongs to the latest request. The promise stays pending until a test fulfils or
    // rejects that seal.
    StatusPromise next(const std::string& what) {
        calls.push_back(what);
        auto [promise, seal] = StatusPromise::pending();
        seals.push_back(seal);
        return promise;
    }
    std::vector<std::string> calls;
    std::vector<platform::Seal<std::optional<DSPComplianceStatus>>> seals;
};

// Gathers the messages of the three levels in one list, in the order they come, instead of writing
// them out.
class SilentLogger final : public LineLogger {
public:
    void info(const std::string& m) override { lines.push_back(m); }
    void debug(const std::string& m) override { lines.push_back(m); }
    void error(const std::string& m) override { lines.push_back(m); }
    std::vector<std::string> lines;
};

class PostureBannerTest : public DatabaseTest {
protected:
    // Also called by hand from the verdict table, to start over with a fresh model. It replaces
    // the settings, logger, model and subscription but keeps the checker, the recorded states and
    // the counters, so those run on across calls unless a test resets them.
    void SetUp() override {
        settings = std::make_shared<AppSettings>(defaults_);
        logger = std::make_shared<SilentLogger>();
        // The credentials loader counts its call and hands back a pending promise. A test can thus
        // look at the model between the compliant verdict and the end of the load.
        model = PostureBannerModel::make({checker, [this] {
                                              ++credentialLoads;
                                              auto [promise, seal] = platform::Promise<void>::pending();
                                              loadSeals.push_back(seal);
                                              return promise;
                                          },
                                          settings, logger});
        model->onDidFinish = [this] { ++finishes; };
        subscription = model->state().sink([this](const State& s) { states.push_back(s); });
    }
    // Check and load results reach the model through the main queue, so a settled promise has no
    // visible effect until this has run.
    void settle() { platform::RunLoop::drainMainQueue(); }
    State now() const { return model->state().value(); }

    // Declared ahead of the model, so it is constructed before it and destroyed after it: the
    // model never outlives the clock it counts down on.
    platform::VirtualClock::Scope clock;
    std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
    std::shared_ptr<AppSettings> settings;
    std::shared_ptr<SilentLogger> logger;
    std::shared_ptr<PostureBannerModel> model;
    platform::AnyCancellable subscription;
    std::vector<State> states;
    std::vector<platform::Seal<void>> loadSeals;
    int credentialLoads = 0;
    int finishes = 0;
};

// Each row answers the first check differently. A status object without text passes, while no
// status object at all does not, so the two kinds of "nothing" must not be merged.
TEST_F(PostureBannerTest, FirstCheckVerdicts) {
    struct Row {
        const char* what;
        std::optional<DSPComplianceStatus> answer;
        Case expected;
    };
    const std::vector<Row> rows{{"allow", DSPComplianceStatus("allow"), Case::compliant},
                                {"status text absent counts as compliant", DSPComplianceStatus(), Case::compliant},
                                {"block", DSPComplianceStatus("block"), Case::notCompliant},
                                {"no status at all", std::nullopt, Case::notCompliant}};
    for (const auto& row : rows) {
        // A model checks by itself only on its first showing, so each row needs a new one; reusing
        // the model would leave the second row without a check to answer.
        SetUp();
        model->didBecomeVisible();
        // No settle() comes before this: the state changes to checking within the call itself,
        // before an answer exists.
        EXPECT_EQ(now().kind, Case::checking);
        checker->seals.back().fulfill(row.answer);
        settle();
        EXPECT_EQ(now().kind, row.expected) << row.what;
        EXPECT_EQ(credentialLoads, row.expected == Case::compliant ? 1 : 0) << row.what;
        // SetUp() does not reset the counter, and the next row expects to count from zero.
        credentialLoads = 0;
    }
    // A second showing does not check again.
    auto calls = checker->calls.size();
    // The last row left this model not compliant, so it is the used-up first showing, not a
    // compliant state, that keeps a second check away.
    model->didBecomeVisible();
    EXPECT_EQ(checker->calls.size(), calls);
}

// Holds the credential load open to show the order: the verdict alone does not record the check;
// the record and the callback follow only when the load has succeeded.
TEST_F(PostureBannerTest, CompliantFinishesTheSignIn) {
    model->didBecomeVisible();
    checker->seals.back().fulfill(DSPComplianceStatus("allow"));
    settle();
    EXPECT_FALSE(settings->hasCheckedDSPCompliance());
    loadSeals.back().fulfill();
    settle();
    EXPECT_TRUE(settings->hasCheckedDSPCompliance());
    EXPECT_EQ(finishes, 1);
    // Each of these could otherwise start a further load or a re-check. Both counts staying at 1
    // shows that a finished sign-in is not run twice.
    platform::NotificationCenter::defaultCenter().post(NotificationName::didBecameCompliantKey);
    platform::NotificationCenter::defaultCenter().post(NotificationName::didDisableDSPKey);
    platform::NotificationCenter::defaultCenter().post(NotificationName::dspDeviceConfirmedKey);
    settle();
    EXPECT_EQ(credentialLoads, 1) << "notifications are ignored once compliant";
    EXPECT_EQ(checker->calls.size(), 1u);
}

// A rejected load takes the banner from compliant back to notCompliant without a cool-down, so the
// button works at once and the whole path can be walked again.
TEST_F(PostureBannerTest, FailedCredentialLoadLeavesCheckAgainUsable) {
    model->didBecomeVisible();
    checker->seals.back().fulfill(DSPComplianceStatus("allow"));
    settle();
    loadSeals.back().reject(std::runtime_error("offline"));
    settle();
    EXPECT_EQ(now().kind, Case::notCompliant);
    EXPECT_TRUE(PostureBannerModel::viewState(now()).buttonEnabled);
    EXPECT_FALSE(settings->hasCheckedDSPCompliance());
    model->checkAgain();
    checker->seals.back().fulfill(DSPComplianceStatus("allow"));
    settle();
    // The second compliant verdict started a second load, so back() is now the new seal; the first
    // one was already rejected.
    loadSeals.back().fulfill();
    settle();
    EXPECT_EQ(finishes, 1);
}

TEST_F(PostureBannerTest, FailedRecheckCountsDownFromSixtyOncePerSecond) {
    model->didBecomeVisible();
    checker->seals.back().fulfill(DSPComplianceStatus("block"));
    settle();
    // A "block" answer and a rejected promise must end in the same cool-down. The second pass
    // starts on the model that finished the first countdown, which also shows that a new run
    // begins at 60 again.
    for (bool error : {false, true}) {
        states.clear();
        model->checkAgain();
        EXPECT_EQ(now().kind, Case::rechecking);
        if (error) {
            checker->seals.back().reject(std::runtime_error("no service"));
        } else {
            checker->seals.back().fulfill(DSPComplianceStatus("block"));
        }
        settle();
        EXPECT_EQ(now(), State::cooldown(60)) << "the first tick comes at once";
        auto view = PostureBannerModel::viewState(now());
        EXPECT_FALSE(view.buttonEnabled);
        EXPECT_EQ(view.subtitle, "You can check again in 60 seconds.");
        // Time moves one second at a time, with the queue drained after each, so that every tick
        // is seen: 60 at once, 59 after one second, 1 after 59 seconds. The assertion ends the
        // test at the first wrong value instead of reporting all that follow.
        for (int left = 59; left >= 1; --left) {
            clock.advance(1s);
            settle();
            ASSERT_EQ(now(), State::cooldown(left));
        }
        // The sixtieth second leads straight to notCompliant; a cooldown state with 0 seconds left
        // is not what the banner ends on.
        clock.advance(1s);
        settle();
        EXPECT_EQ(now().kind, Case::notCompliant);
        clock.advance(5s);
        settle();
        EXPECT_EQ(now().kind, Case::notCompliant) << "the timer stopped";
    }
}

// The posts below are checked without settle(), so the model has to react to them inside the post
// itself. Only check results go through the queue.
TEST_F(PostureBannerTest, NotificationsAndLogout) {
    model->didBecomeVisible();
    checker->seals.back().fulfill(std::nullopt);
    settle();
    platform::NotificationCenter::defaultCenter().post(NotificationName::dspDeviceConfirmedKey);
    EXPECT_EQ(now().kind, Case::rechecking);
    EXPECT_EQ(checker->calls.back(), "recheck");
    // The re-check started above is still unanswered here; logging out must re-arm the first check
    // even then.
    platform::NotificationCenter::defaultCenter().post(NotificationName::didLogoutNotificationKey);
    model->didBecomeVisible();
    EXPECT_EQ(checker->calls.back(), "check") << "logging out re-arms the first check";
    // Arrives while the new check is pending. The model turns compliant without waiting for that
    // answer and starts the credential load, hence the count of 1.
    platform::NotificationCenter::defaultCenter().post(NotificationName::didDisableDSPKey);
    EXPECT_EQ(now().kind, Case::compliant);
    EXPECT_EQ(credentialLoads, 1);
}

TEST(PostureBannerViewTest, EveryState) {
    struct Row {
        State state;
        std::string image;
        // The rows below fill these by position, so their order has to match the table.
        bool spinner, shown, active, enabled, spinning;
    };
    // The banner's own spinner belongs to the first check, while a re-check spins inside the
    // button. Only notCompliant enables the button; during a re-check it keeps its active look but
    // cannot be pressed, and in a cool-down it loses both.
    const std::vector<Row> rows{
        {State::of(Case::checking), "DspCheckLoadingImage", true, false, false, false, false},
        {State::of(Case::rechecking), "DspCheckNonCompliantImage", false, true, true, false, true},
        {State::of(Case::notCompliant), "DspCheckNonCompliantImage", false, true, true, true, false},
        {State::of(Case::compliant), "DspCheckLoadingImage", false, true, false, false, false},
        {State::cooldown(12), "DspCheckNonCompliantImage", false, true, false, false, false},
    };
    for (const auto& row : rows) {
        auto view = PostureBannerModel::viewState(row.state);
        EXPECT_EQ(view.image, row.image);
        EXPECT_EQ(view.spinnerShown, row.spinner);
        EXPECT_EQ(view.buttonShown, row.shown);
        EXPECT_EQ(view.buttonActive, row.active);
        EXPECT_EQ(view.buttonEnabled, row.enabled);
        EXPECT_EQ(view.buttonSpinning, row.spinning);
        // The title is the same in every state, even while checking, when the button is hidden.
        EXPECT_EQ(view.buttonTitle, "Check again");
    }
}

class AlwaysOnBannerTest : public MainScreenTest {
protected:
    void SetUp() override {
        MainScreenTest::SetUp();
        repository = std::make_shared<DeviceSettingsRepository>(std::make_shared<LocalDeviceSettingsStorage>(database()));
        // The pause function given to the model only stores the completion, so a pause stays under
        // way until a test calls it with true or false.
        model = std::make_shared<AlwaysOnBannerModel>(
            [this](std::function<void(bool)> completion) { pending.push_back(std::move(completion)); }, repository,
            opener);
    }
    std::shared_ptr<DeviceSettingsRepository> repository;
    std::shared_ptr<AlwaysOnBannerModel> model;
    std::vector<std::function<void(bool)>> pending;
};

TEST_F(AlwaysOnBannerTest, TextsByStatusAndReason) {
    using Reason = AlwaysOnBannerModel::InternetAccessReason;
    struct Row {
        AlwaysOnStatus status;
        Reason reason;
        std::optional<std::string> text;
        bool hidden, clickable;
    };
    // Durations are cut to whole seconds and do not go below zero: 59.9 gives 00:00:59, 7509 = 2 x
    // 3600 + 5 x 60 + 9 gives 02:05:09, and -3 gives 00:00:00. Only the "on" rows carry a link and
    // are clickable; their flag picks the organization wording and the reason picks the link text.
    const std::vector<Row> rows{
        {AlwaysOnStatus::off(), Reason::ordinary, std::nullopt, true, false},
        {AlwaysOnStatus::paused(59.9), Reason::ordinary, "Always-on VPN is paused for 00:00:59.", false, false},
        {AlwaysOnStatus::paused(7509), Reason::ordinary, "Always-on VPN is paused for 02:05:09.", false, false},
        {AlwaysOnStatus::paused(-3), Reason::ordinary, "Always-on VPN is paused for 00:00:00.", false, false},
        {AlwaysOnStatus::cooldown(61), Reason::ordinary, "Always-on VPN is on. You can pause it again in 00:01:01.",
         false, false},
        {AlwaysOnStatus::unknown(), Reason::ordinary, "Checking always-on VPN…", false, false},
        {AlwaysOnStatus::notPermitted(), Reason::ordinary, "Log out and in again so Velmora can reach its services", false,
         false},
        {AlwaysOnStatus::on(false), Reason::ordinary,
         "Always-on VPN is on. <a>Pause it</a> to reach a network's sign-in page.", false, true},
        {AlwaysOnStatus::on(true), Reason::ordinary,
         "Always-on VPN is required by your organization. <a>Pause it</a> to reach a network's sign-in page.", false,
         true},
        {AlwaysOnStatus::on(false), Reason::downloadApp, "Always-on VPN is on. <a>Pause it and download the update</a>.",
         false, true},
        {AlwaysOnStatus::on(true), Reason::downloadApp,
         "Always-on VPN is required by your organization. <a>Pause it and download the update</a>.", false, true},
    };
    for (const auto& row : rows) {
        // The reason is kept on the model, which all rows share, so it is set anew for each row,
        // while the status is passed in.
        model->reason = row.reason;
        auto rendering = model->render(row.status);
        EXPECT_EQ(rendering.text, row.text);
        EXPECT_EQ(rendering.isHidden, row.hidden);
        EXPECT_EQ(rendering.isClickable, row.clickable);
    }
}

TEST_F(AlwaysOnBannerTest, SuccessfulPausesAreCountedOnTheMainQueue) {
    model->pause();
    pending.back()(false);
    platform::RunLoop::drainMainQueue();
    EXPECT_FALSE(repository->killSwitchCoolDownPeriod()) << "a failed pause stores nothing";
    EXPECT_TRUE(opener->opened.empty());

    for (int64_t expected : {1, 2}) {
        model->pause();
        // Completes the pause from another thread. The join makes sure the completion has returned
        // before the count is read, so an unchanged count means the write was put off to the main
        // queue, not that it was late.
        std::thread helper([completion = pending.back()] { completion(true); });
        helper.join();
        // Nothing is stored on the first pass, so the default period has to count 0 pauses, which
        // is expected - 1.
        EXPECT_EQ(repository->killSwitchCoolDownPeriod().value_or(KillSwitchCoolDownPeriod()).pauseCount, expected - 1)
            << "written only from the main queue";
        platform::RunLoop::drainMainQueue();
        auto period = repository->killSwitchCoolDownPeriod();
        ASSERT_TRUE(period);
        EXPECT_EQ(period->pauseCount, expected);
        EXPECT_TRUE(period->timestamp);
    }

    model->reason = AlwaysOnBannerModel::InternetAccessReason::downloadApp;
    model->pause();
    // The completion of this pause is never called, yet the page is open. The list holding exactly
    // one entry also shows that the three ordinary pauses before it opened nothing.
    EXPECT_EQ(opener->opened, std::vector<std::string>{"https://www.velmora.io/download/macos/"})
        << "the page opens without waiting for the pause";
}

} // namespace
} // namespace velmora::testing
