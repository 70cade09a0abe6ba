/*
 * Runs a Helper on its own serial queue against a firewall that records its calls, settings held
 * in memory and a virtual clock, so that minutes of pause pass at once. A test sets the stored
 * settings, builds the helper with makeHelper, sends requests, lets the queue finish through drain
 * or advance, and compares the firewall calls, the timed replies and the status pushes. The take
 * functions hand over a record and clear it, so a check sees what came since the last one. Mutexes
 * guard the records, which the queue writes while the test thread reads them. The last test leaves
 * the fixture aside and checks which names AlwaysOnVPNHelper accepts.
 */
#include "AlwaysOnVPNHelper/AlwaysOnVPNHelper.h"
#include "AlwaysOnVPNHelper/Helper.h"
#include "AlwaysOnVPNHelper/HelperLog.h"

#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

using namespace alwayson;
using namespace std::chrono_literals;

namespace {

// Records what the service asks of the firewall; answers as scripted.
class RecordingFirewall : public Firewall {
public:
    bool enable() override {
        // A hook that waits must not hold the mutex, or take() on the test thread would wait with
        // it. The hook itself is read without the lock, so it may be set or cleared only while the
        // queue is idle.
        if (duringEnable) duringEnable();
        std::lock_guard lock(mutex);
        calls.push_back("enable");
        return enableResult;
    }
    bool disable() override {
        std::lock_guard lock(mutex);
        calls.push_back("disable");
        return disableResult;
    }
    // The two setters leave no entry in calls. The expected lists thus hold just the calls that
    // change or query the rules, and tests read the last name and links from the fields.
    void setInterfaceName(const std::string& name) override {
        std::lock_guard lock(mutex);
        interfaceName = name;
    }
    void setTunnelLinks(const std::vector<std::string>& names) override {
        std::lock_guard lock(mutex);
        tunnelLinks = names;
    }
    // The question is recorded with the state asked about, but the answer is the scripted inForce
    // for both states.
    bool isInForce(bool enabled) override {
        std::lock_guard lock(mutex);
        calls.push_back(enabled ? "in force? on" : "in force? off");
        return inForce;
    }
    // Copying and clearing under one lock means that a call arriving in between is not lost.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        auto c = calls;
        calls.clear();
        return c;
    }
    std::function<void()> duringEnable;  // runs first, outside the lock: a long rules change
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string interfaceName;
    std::vector<std::string> tunnelLinks;
    bool enableResult = true;
    bool disableResult = true;
    bool inForce = false;
};

// Settings held in memory, so the service's states are tested apart from the file.
class MemorySettings : public HelperSettingsRepository {
public:
    // settings() and update() below work on value alone, so the base is given null. The address
    // list starts out as set but empty, which differs from not set.
    MemorySettings() : HelperSettingsRepository(nullptr) { value.allowedIps = std::vector<std::string>{}; }
    HelperSettings settings() const override {
        std::lock_guard lock(mutex);
        return value;
    }
    bool update(const std::function<void(HelperSettings&)>& change) override {
        std::lock_guard lock(mutex);
        // A failed write returns before the change is run, so value stays as it was and the write
        // is not counted.
        if (failWrites) return false;
        // The change runs with the lock held, so it must not call settings() or update() itself:
        // the mutex is not recursive and the thread would wait for itself.
        change(value);
        ++writes;
        return true;
    }
    mutable std::mutex mutex;
    HelperSettings value;
    bool failWrites = false;
    int writes = 0;
};

// Replies as they came: which request, what value, at which virtual second.
struct Answer {
    std::string request;
    bool success;
    double at;
};

// Holds what the tests share. The firewall and the settings outlive a single helper, so a test may
// build several helpers in turn, provided it resets helper and queue in between.
class HelperServiceTest : public ::testing::Test {
public:
    void SetUp() override {
        // The virtual clock is put in place before anything reads the time, and it starts at a
        // fixed moment, so that times are the same in each run.
        clock = std::make_unique<platform::VirtualClock::Scope>(platform::fromSecondsSince1970(1'800'000'000));
        start = clock->clock().now();
        HelperLog::setSink([this](const std::string& l) {
            std::lock_guard lock(mutex);
            log.push_back(l);
        });
    }
    void TearDown() override {
        // The helper goes before its queue, and the log sink goes last because it refers to this
        // fixture and may still be written to while the other two shut down.
        helper.reset();
        queue.reset();
        HelperLog::setSink({});
    }

    void makeHelper(Helper::Options options = {}) {
        if (options.version.empty()) options.version = "4.2.0";
        queue = platform::DispatchQueue::makeSerial("AssistantTest");
        helper = Helper::make(firewall, settings, queue, options);
        // The pusher is set before start(), so a push made during the start would be recorded. The
        // test that expects none relies on this.
        helper->setStatusPusher([this](const nlohmann::json& s) {
            std::lock_guard lock(mutex);
            pushes.push_back(s);
        });
        helper->start();
        // Work queued by start() is finished when makeHelper returns, so a take() right after it
        // sees all the calls of the start.
        drain();
    }
    // Twice: a block may queue one more block behind the first drain.
    void drain() {
        queue->sync([] {});
        queue->sync([] {});
    }
    // In steps of at most a second, so that the once-a-second status timer runs as it would.
    void advance(platform::Duration d) {
        // Requests already queued run before the clock moves; otherwise a pause just asked for
        // would count from a later time.
        drain();
        while (d > platform::Duration::zero()) {
            // A span of 2.5 s goes in steps of 1, 1 and 0.5 s. Draining after each step lets a
            // timer that is set again fire in the next one; a single jump would fold several ticks
            // together.
            auto step = std::min<platform::Duration>(d, std::chrono::seconds(1));
            clock->advance(step);
            drain();
            d -= step;
        }
    }
    // Counts virtual seconds from start, which the tables set anew for each row.
    double elapsed() const {
        return std::chrono::duration<double>(clock->clock().now() - start).count();
    }
    // Makes a reply that notes its name, its result and the moment it arrives. A row such as
    // {"pause", true, 180} therefore checks when the answer came as well as what it was.
    Helper::BoolReply recordAs(const std::string& name) {
        return [this, name](bool ok) {
            std::lock_guard lock(mutex);
            answers.push_back({name, ok, elapsed()});
        };
    }
    std::vector<Answer> takeAnswers() {
        std::lock_guard lock(mutex);
        auto a = answers;
        answers.clear();
        return a;
    }
    std::vector<nlohmann::json> takePushes() {
        std::lock_guard lock(mutex);
        auto p = pushes;
        pushes.clear();
        return p;
    }
    // Reads the state on the helper's own queue, after the requests queued so far. It must not be
    // called from a block on that queue, since sync would then wait for itself.
    KillSwitchStatus status() {
        KillSwitchStatus s = KillSwitchStatus::unknown();
        queue->sync([&] { s = helper->killSwitchStatus(); });
        return s;
    }

    std::unique_ptr<platform::VirtualClock::Scope> clock;
    platform::WallTime start;
    std::shared_ptr<RecordingFirewall> firewall = std::make_shared<RecordingFirewall>();
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    platform::QueuePtr queue;
    std::shared_ptr<Helper> helper;
    std::mutex mutex;
    std::vector<Answer> answers;
    std::vector<nlohmann::json> pushes;
    std::vector<std::string> log;
};

bool operator==(const Answer& a, const Answer& b) {
    // The times are floating-point seconds, so they are compared to within a microsecond.
    return a.request == b.request && a.success == b.success && std::abs(a.at - b.at) < 1e-6;
}
// The test library finds this operator, and the one above, through the namespace of Answer, so
// both have to stay in the same namespace as the type.
std::ostream& operator<<(std::ostream& o, const Answer& a) {
    return o << "{" << a.request << ", " << a.success << ", " << a.at << "}";
}

} // namespace

TEST_F(HelperServiceTest, StartAppliesStoredStateWithoutPushing) {
    settings->value.isKillSwitchEnabled = true;
    makeHelper();
    EXPECT_EQ(firewall->take(), std::vector<std::string>{"enable"});
    advance(5s);
    // The switch is on for five seconds and still nothing is pushed: the stored state was applied,
    // but no request has started the updates.
    EXPECT_TRUE(takePushes().empty());
}

TEST_F(HelperServiceTest, StartResumesARunningPauseForItsRest) {
    settings->value.isKillSwitchEnabled = true;
    // Sixty of the 180 seconds are already gone, so 120 are left: nothing may happen after 119 s,
    // and the rules come back one second later.
    settings->value.killSwitchPauseCreated = clock->clock().now() - 60s;
    settings->value.killSwitchPauseInterval = 180;
    makeHelper();
    EXPECT_EQ(firewall->take(), std::vector<std::string>{"disable"});
    EXPECT_EQ(status(), KillSwitchStatus::pause(120));
    advance(119s);
    EXPECT_TRUE(firewall->take().empty());
    advance(1s);
    EXPECT_EQ(firewall->take(), std::vector<std::string>{"enable"});
    // The status is read just past the end, so the check does not depend on how the exact last
    // moment is counted.
    advance(1ms);
    EXPECT_EQ(status(), KillSwitchStatus::on());
}

TEST_F(HelperServiceTest, PauseRepliesWhenItEndsAndStatusCountsDown) {
    settings->value.isKillSwitchEnabled = true;
    makeHelper();
    firewall->take();
    helper->pauseKillSwitch(180, recordAs("pause"));
    drain();
    EXPECT_EQ(firewall->take(), std::vector<std::string>{"disable"});
    // The reply to a pause is held back until the pause ends, so there is none yet although the
    // firewall has been switched off.
    EXPECT_TRUE(takeAnswers().empty());
    advance(30s);
    EXPECT_EQ(status(), KillSwitchStatus::pause(150));
    // Pushed every second to the applications while on, paused included.
    auto pushed = takePushes();
    // Thirty seconds give at least thirty pushes; one sent at the start of the pause may come on
    // top. The last one shows 180 - 30 = 150 s left.
    ASSERT_GE(pushed.size(), 30u);
    EXPECT_EQ(pushed.back(), (nlohmann::json{{"status", 2}, {"timeLeft", 150.0}}));
    advance(150s);
    EXPECT_EQ(firewall->take(), std::vector<std::string>{"enable"});
    // Answered at 30 + 150 = 180 s, the end of the pause, and with the result of switching the
    // rules on again.
    EXPECT_EQ(takeAnswers(), (std::vector<Answer>{{"pause", true, 180}}));
    advance(1ms);
    EXPECT_EQ(status(), KillSwitchStatus::on());
}

// Every reply held by a pause is sent exactly once, with the result of whatever ended it.
TEST_F(HelperServiceTest, HeldRepliesAreAnsweredOnceByWhateverEndsThePause) {
    struct Case {
        std::string name;
        std::function<void(HelperServiceTest&)> duringPause;
        std::vector<Answer> answers;
        std::vector<std::string> firewallCalls;
    };
    const std::vector<Case> cases = {
        {"a second pause carries the first reply to its own end",
         [](HelperServiceTest& t) {
             t.advance(60s);
             // Asked for at 60 s, the second pause runs until 60 + 180 = 240 s. The first reply
             // moves along with it instead of coming at 180 s, and the firewall is switched off a
             // second time.
             t.helper->pauseKillSwitch(180, t.recordAs("pause2"));
             t.advance(180s);
         },
         {{"pause", true, 240}, {"pause2", true, 240}},
         {"disable", "disable", "enable"}},
        {"an address update during the pause waits with it",
         [](HelperServiceTest& t) {
             t.advance(10s);
             // With a pause running, the new addresses are applied by a second disable, not an
             // enable, and the reply waits for the end at 10 + 170 = 180 s.
             t.helper->updateKillSwitchAllowed({"192.0.2.1"}, t.recordAs("ips"));
             t.advance(170s);
         },
         {{"pause", true, 180}, {"ips", true, 180}},
         {"disable", "disable", "enable"}},
        {"unpause answers at once and ends the held pause with the same result",
         [](HelperServiceTest& t) {
             t.advance(20s);
             // The firewall starts to fail just before the unpause, so the false in both replies
             // has to come from that one enable.
             t.firewall->enableResult = false;
             t.helper->unpauseKillSwitch(t.recordAs("unpause"));
             // A wait well past the first pause's end at 180 s shows that its timer is gone: no
             // second enable and no further reply.
             t.advance(300s);
         },
         {{"pause", false, 20}, {"unpause", false, 20}},
         {"disable", "enable"}},
        {"switching off ends the pause with the result of switching off",
         [](HelperServiceTest& t) {
             t.advance(5s);
             // Here the pause is ended by a disable, so its reply carries that result. After 300 s
             // there is still no enable, as the old timer must not switch the rules on again.
             t.helper->setKillSwitchState(false, t.recordAs("off"));
             t.advance(300s);
         },
         {{"pause", true, 5}, {"off", true, 5}},
         {"disable", "disable"}},
        {"the same state again keeps the pause and answers at once",
         [](HelperServiceTest& t) {
             t.advance(5s);
             // The state asked for is already stored, so the request answers at 5 s without a
             // firewall call, and the pause keeps its end at 5 + 175 = 180 s.
             t.helper->setKillSwitchState(true, t.recordAs("on again"));
             t.advance(175s);
         },
         {{"on again", true, 5}, {"pause", true, 180}},
         {"disable", "enable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the settings as a whole, so that a pause stored by the row before is not
        // resumed by the next helper.
        settings->value = HelperSettings{};
        settings->value.isKillSwitchEnabled = true;
        firewall->enableResult = true;
        makeHelper();
        // The clock runs on from row to row, so start is moved here and the times in a row count
        // from its own pause.
        start = clock->clock().now();
        firewall->take();
        helper->pauseKillSwitch(180, recordAs("pause"));
        drain();
        c.duringPause(*this);
        EXPECT_EQ(takeAnswers(), c.answers);
        EXPECT_EQ(firewall->take(), c.firewallCalls);
        helper.reset();
        queue.reset();
        // Throws away this row's pushes, so they do not pile up over the table.
        takePushes();
    }
}

// A status question does not wait for the queue, where another connection's request may
// be putting thousands of rules in force.
TEST_F(HelperServiceTest, StatusIsAnsweredWhileAnotherRequestIsInProgress) {
    makeHelper();
    // The first promise tells the test that the queue is inside enable(); the second keeps it
    // there until the test lets it go. The future is shared because std::function needs a callable
    // that can be copied.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    firewall->duringEnable = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    helper->setKillSwitchState(true, recordAs("switch on"));
    // These waits use real time, not the virtual clock. The request has to be inside the firewall
    // before the status is asked for, or the test would prove nothing.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

    std::promise<nlohmann::json> status;
    auto answered = status.get_future();
    // Called straight from the test thread. If the answer had to go through the queue it would not
    // come, since the queue is held in enable().
    helper->getKillSwitchStatus([&status](nlohmann::json s) { status.set_value(std::move(s)); });
    // Answered while the switch is still being put in force, from the stored settings.
    ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
    // On is stored before the firewall is asked, so the status can say on while the request itself
    // has no reply yet.
    EXPECT_EQ(KillSwitchStatus::fromDictionary(answered.get()), KillSwitchStatus::on());
    EXPECT_TRUE(takeAnswers().empty());

    // Has to come before drain(), which would otherwise wait for a queue that is still held.
    release.set_value();
    drain();
    // The hook refers to a local promise, so it is removed before the test returns, and only once
    // the queue is idle.
    firewall->duringEnable = nullptr;
    EXPECT_EQ(takeAnswers(), (std::vector<Answer>{{"switch on", true, 0}}));
}

TEST_F(HelperServiceTest, RequestTable) {
    struct Case {
        std::string name;
        HelperSettings stored;
        std::function<void(Helper&, Helper::BoolReply)> request;
        bool reply;
        std::vector<std::string> firewallCalls;
        KillSwitchStatus after;
    };
    auto on = [] {
        HelperSettings s;
        s.isKillSwitchEnabled = true;
        return s;
    };
    // The status follows the stored settings, not the result of the firewall: in the failing row
    // the reply is false and the status still on. The longest pause taken is 180 s, so 181 is
    // refused without a firewall call. An unpause with no pause to end also answers false and
    // leaves the firewall alone.
    const std::vector<Case> cases = {
        {"switch on", HelperSettings{}, [](Helper& h, auto r) { h.setKillSwitchState(true, r); }, true, {"enable"},
         KillSwitchStatus::on()},
        {"switch off", on(), [](Helper& h, auto r) { h.setKillSwitchState(false, r); }, true, {"disable"},
         KillSwitchStatus::off()},
        {"pause while off answers at once", HelperSettings{}, [](Helper& h, auto r) { h.pauseKillSwitch(180, r); }, true,
         {"disable"}, KillSwitchStatus::off()},
        {"unpause before any pause in this process", on(), [](Helper& h, auto r) { h.unpauseKillSwitch(r); }, false, {},
         KillSwitchStatus::on()},
        {"unpause while off", HelperSettings{}, [](Helper& h, auto r) { h.unpauseKillSwitch(r); }, false, {},
         KillSwitchStatus::off()},
        {"allowed addresses while on", on(), [](Helper& h, auto r) { h.updateKillSwitchAllowed({"192.0.2.1", "2001:db8::/32"}, r); },
         true, {"enable"}, KillSwitchStatus::on()},
        {"a failing firewall answers false", on(), [](Helper& h, auto r) { h.setKillSwitchState(true, r); }, false, {"enable"},
         KillSwitchStatus::on()},
        {"a pause longer than the application's 180 s is refused", on(), [](Helper& h, auto r) { h.pauseKillSwitch(181, r); },
         false, {}, KillSwitchStatus::on()},
        {"a pause of an hour is refused", on(), [](Helper& h, auto r) { h.pauseKillSwitch(3600, r); }, false, {},
         KillSwitchStatus::on()},
        {"a negative pause is refused", on(), [](Helper& h, auto r) { h.pauseKillSwitch(-1, r); }, false, {},
         KillSwitchStatus::on()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->value = c.stored;
        // The failing row is picked by its name, so a change to that text in the table has to be
        // made here too.
        firewall->enableResult = c.name != "a failing firewall answers false";
        makeHelper();
        firewall->take();
        start = clock->clock().now();
        c.request(*helper, recordAs("request"));
        drain();
        // Time 0 shows that no request in this table is held back, not even the pause while the
        // switch is off.
        EXPECT_EQ(takeAnswers(), (std::vector<Answer>{{"request", c.reply, 0}}));
        EXPECT_EQ(firewall->take(), c.firewallCalls);
        EXPECT_EQ(status(), c.after);
        helper.reset();
        queue.reset();
    }
}

TEST_F(HelperServiceTest, UnpauseAfterAPauseThatEndedByItselfEnablesAgain) {
    settings->value.isKillSwitchEnabled = true;
    makeHelper();
    helper->pauseKillSwitch(10, recordAs("pause"));
    advance(10s);
    // Drops the disable and enable of the pause itself, so that the enable below belongs to the
    // unpause.
    firewall->take();
    // The pause ended by itself at 10 s and was answered then, but this process still remembers
    // it. So the unpause enables the rules once more and answers true.
    helper->unpauseKillSwitch(recordAs("unpause"));
    drain();
    EXPECT_EQ(firewall->take(), std::vector<std::string>{"enable"});
    EXPECT_EQ(takeAnswers(), (std::vector<Answer>{{"pause", true, 10}, {"unpause", true, 10}}));
    // The stored timer went with the unpause.
    helper->unpauseKillSwitch(recordAs("again"));
    drain();
    // The second unpause finds nothing left to end and answers false, still at 10 s as the clock
    // has not moved.
    EXPECT_EQ(takeAnswers(), (std::vector<Answer>{{"again", false, 10}}));
}

TEST_F(HelperServiceTest, SwitchingOffPushesOffOnceAndStopsTheUpdates) {
    makeHelper();
    helper->setKillSwitchState(true, recordAs("on"));
    advance(3s);
    // One push at once and three in the 3 s that follow make four.
    EXPECT_EQ(takePushes().size(), 4u);  // at once, then each second
    helper->setKillSwitchState(false, recordAs("off"));
    advance(5s);
    // Of the 5 s after switching off, just the one push of the new state remains; a timer left
    // running would add more.
    EXPECT_EQ(takePushes(), (std::vector<nlohmann::json>{{{"status", 0}}}));
}

// With no application connected there is no one to push to: the once-a-second updates keep
// no timer then (the daemon stays asleep for as long as the kill switch is on without an
// application), and the next application to connect gets them at once and each second.
TEST_F(HelperServiceTest, StatusUpdatesRunOnlyWhileAnApplicationIsConnected) {
    makeHelper();
    helper->setKillSwitchState(true, recordAs("on"));
    advance(2s);
    // One at once and two in the 2 s since make three.
    EXPECT_EQ(takePushes().size(), 3u);  // at once, then each second
    helper->setApplicationsConnected(false);  // the last application quit
    advance(10s);
    EXPECT_TRUE(takePushes().empty());
    helper->setApplicationsConnected(true);
    advance(2s);
    // Connecting again gives one push at once and one for each of the 2 s, so three in all. The 10
    // s without an application are not made up for.
    EXPECT_EQ(takePushes(), std::vector<nlohmann::json>(3, nlohmann::json{{"status", 1}}));

    // Switched off meanwhile, the updates stay off when an application connects again.
    helper->setApplicationsConnected(false);
    helper->setKillSwitchState(false, recordAs("off"));
    drain();
    // Clears what the switching off may have pushed, so the last check sees only what follows the
    // new connection.
    takePushes();
    helper->setApplicationsConnected(true);
    advance(3s);
    EXPECT_TRUE(takePushes().empty());
}

TEST_F(HelperServiceTest, FailedSettingsWriteFailsTheRequestAndTouchesNothing) {
    makeHelper();
    firewall->take();
    // Set after the start, so that the failing writes are those of the three requests below.
    settings->failWrites = true;
    helper->setKillSwitchState(true, recordAs("on"));
    helper->updateKillSwitchAllowed({"192.0.2.1"}, recordAs("ips"));
    helper->pauseKillSwitch(180, recordAs("pause"));
    drain();
    EXPECT_EQ(takeAnswers(), (std::vector<Answer>{{"on", false, 0}, {"ips", false, 0}, {"pause", false, 0}}));
    // A pause calls disable even while the switch is off, as the request table shows, so an empty
    // list here means that the settings are written before the firewall is asked.
    EXPECT_TRUE(firewall->take().empty());
}

TEST_F(HelperServiceTest, HostileAddressesAreRefusedBeforeAnythingIsStoredOrApplied) {
    settings->value.isKillSwitchEnabled = true;
    makeHelper();
    firewall->take();
    const std::vector<std::string> hostile = {"1.1.1.1; rm -rf /", "$(id)", "10.0.0.1\n", "10.0.0.1 } chain x {",
                                              std::string(300, 'a'), "\"192.0.2.1\""};
    for (const auto& h : hostile) {
        // The valid address in front must not get through alone: one bad entry refuses the whole
        // list.
        helper->updateKillSwitchAllowed({"192.0.2.1", h}, recordAs("ips"));
        drain();
    }
    auto answers = takeAnswers();
    // Each refused request still gets its one reply; a caller is not left waiting.
    ASSERT_EQ(answers.size(), hostile.size());
    for (const auto& a : answers) EXPECT_FALSE(a.success);
    EXPECT_TRUE(firewall->take().empty());
    // Not a single write, so the refusal comes before the settings are touched, and the stored
    // list stays as it was.
    EXPECT_EQ(settings->writes, 0);
}

TEST_F(HelperServiceTest, TunnelChangesReapplyOnlyWhileTheRulesAreInForce) {
    settings->value.isKillSwitchEnabled = true;
    makeHelper();
    firewall->take();
    // What counts is a change of the tunnel. The step to eth0 changes nothing, utun3 brings a
    // tunnel, and the same name again is no change. The later steps each take away the tunnel of
    // the step before or bring a new one, and the empty name at the end still reapplies because
    // tun1 has gone.
    const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {"eth0", {}}, {"utun3", {"enable"}}, {"utun3", {}}, {"wg0", {"enable"}}, {"tun1", {"enable"}}, {"", {"enable"}}};
    for (const auto& [name, calls] : steps) {
        helper->interfaceNameChanged(name);
        drain();
        EXPECT_EQ(firewall->take(), calls) << name;
        // The name reaches the firewall in every step, even where the rules are not put in force
        // again.
        EXPECT_EQ(firewall->interfaceName, name);
    }
    // A pause may be asked for without a reply function.
    helper->pauseKillSwitch(60, nullptr);
    drain();
    firewall->take();
    // A new tunnel during a pause makes no call, since enabling the rules now would cut the pause
    // short.
    helper->interfaceNameChanged("tun7");
    drain();
    EXPECT_TRUE(firewall->take().empty());
}

// A tunnel that does not hold the default route (an OpenVPN tunnel with the organization's
// routes only, another member's tunnel) carries traffic all the same: its coming and going
// puts the rules in force again.
TEST_F(HelperServiceTest, TunnelLinksBesideTheDefaultRouteReapplyTheRules) {
    settings->value.isKillSwitchEnabled = true;
    // Shared by the test and the helper without a lock: the test writes it only after a drain,
    // when the queue is idle.
    auto links = std::make_shared<std::vector<std::string>>();
    Helper::Options options;
    options.tunnelLinks = [links] { return *links; };
    makeHelper(options);
    firewall->take();
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> steps = {
        {{}, {}}, {{"tun0"}, {"enable"}}, {{"tun0"}, {}}, {{"ferrowave1", "tun0"}, {"enable"}}, {{}, {"enable"}}};
    for (const auto& [present, calls] : steps) {
        *links = present;
        // The name stays eth0 in all steps, so an enable can come only from the change of links,
        // which are read again on this call. In the step where tun0 stays as it was, nothing is
        // called.
        helper->interfaceNameChanged("eth0");
        drain();
        EXPECT_EQ(firewall->take(), calls) << present.size();
        EXPECT_EQ(firewall->tunnelLinks, present);
    }
}

TEST_F(HelperServiceTest, VersionAndPredefinedConfiguration) {
    // The process id in the folder name keeps test runs at the same time apart.
    auto folder = std::filesystem::temp_directory_path() / ("aon-cfg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Helper::Options options;
    options.version = "4.2.0";
    options.predefinedConfiguration = folder / "config.plist";
    makeHelper(options);

    std::string version;
    helper->helperVersion([&](std::string v) { version = std::move(v); });
    // Starts with a value, so that finding it empty afterwards proves that the reply came and said
    // there is no file.
    std::optional<std::string> missing = std::string("x");
    helper->getPredefinedConfigurationData([&](std::optional<std::string> d) { missing = std::move(d); });
    drain();
    EXPECT_EQ(version, "4.2.0");
    EXPECT_FALSE(missing);
    {
        // The log is filled through the sink under the same mutex, so it is read under the lock
        // too.
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "[AOV Helper][FileManager] could not find file at path: " + options.predefinedConfiguration.string()),
                  log.end());
    }
    // The file is created only now, after the first question was answered without it. The stream
    // is a temporary and closes with the statement, so the helper reads the whole content. The
    // bytes must come back as they are, control character included.
    std::ofstream(options.predefinedConfiguration, std::ios::binary) << "bplist00\x01";
    std::optional<std::string> data;
    helper->getPredefinedConfigurationData([&](std::optional<std::string> d) { data = std::move(d); });
    drain();
    EXPECT_EQ(data, std::string("bplist00\x01"));
    std::filesystem::remove_all(folder);
}

// Each new connection asks for the version: rules still exactly in force are left alone,
// rules that are not are put in force again.
TEST_F(HelperServiceTest, VersionReappliesOnlyWhatIsNotInForce) {
    auto on = [] {
        HelperSettings s;
        s.isKillSwitchEnabled = true;
        return s;
    };
    struct Case {
        std::string name;
        HelperSettings stored;
        // The answer to the question the helper asks, which follows the stored state. In the rows
        // with the switch off, true thus means that no rules are left over, and false leads to a
        // disable.
        bool inForce;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"on and in force", on(), true, {"in force? on"}},
        {"on, rules lost", on(), false, {"in force? on", "enable"}},
        {"off and no rules", HelperSettings{}, true, {"in force? off"}},
        {"off, rules left", HelperSettings{}, false, {"in force? off", "disable"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->value = c.stored;
        firewall->inForce = c.inForce;
        makeHelper();
        drain();
        // Drops the enable or disable of the start, so the calls compared are those caused by the
        // version request.
        firewall->take();
        std::string version = "none";
        helper->helperVersion([&](std::string v) { version = std::move(v); });
        drain();
        EXPECT_EQ(version, "4.2.0");
        EXPECT_EQ(firewall->take(), c.calls);
        helper.reset();
        queue.reset();
    }
}

TEST(AlwaysOnVPNHelperEntry, RefusesToStartWithAnEmptyOrMalformedName) {
    // A name consists of parts separated by single dots. An empty part, as in "com..quillon" or
    // ".com", is refused, and so are a slash, a space and a newline.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"com.quillon.macos.crewvane.assistant", true}, {"com.quillon.macos.crewvane", true}, {"", false},
        {"com..quillon", false}, {".com", false}, {"com/quillon", false}, {"com quillon", false}, {"../etc", false},
        {"com.quillon\n", false}};
    for (const auto& [name, valid] : cases) EXPECT_EQ(AlwaysOnVPNHelper::isValidIdentifier(name), valid) << name;
    // Only the first of the two checks is filled in at this point, while both names are valid, so
    // the exception can come only from the one that is not set.
    AlwaysOnVPNHelper::Options options;
    options.callerCheck = [](const platform::PeerCredentials&) { return true; };
    // Without a check of the peer's program nobody could be told apart from the application.
    EXPECT_THROW(AlwaysOnVPNHelper("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", options),
                 std::invalid_argument);
    // With both checks present, the names are the only reason left to refuse: first an empty first
    // name, then a second name with a slash in it.
    options.programCheck = [](const platform::PeerCredentials&) { return std::optional<std::string>(); };
    EXPECT_THROW(AlwaysOnVPNHelper("", "com.quillon.macos.crewvane", options), std::invalid_argument);
    EXPECT_THROW(AlwaysOnVPNHelper("com.quillon.macos.crewvane.assistant", "com/../x", options), std::invalid_argument);
}
