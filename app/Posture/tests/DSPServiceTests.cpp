/*
 * Drives a DSPService against a scripted HTTP service, a virtual clock and real stores, and checks
 * when it posts an evaluation and what it keeps afterwards. A test first puts the stores in the
 * wanted state, then creates the service, because creation alone already looks for a due
 * evaluation. After that, notifications or clock steps act as triggers, and the recorded posts,
 * the stored timestamp, the compliance status and the log show the outcome. The timestamp in the
 * defaults is the shared pivot: the service reads it to decide what is due, and tests write it to
 * move that moment.
 */
#include "Posture/DSPService.h"

#include "PostureTestSupport.h"

#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace posturetest;
namespace N = NotificationName;
using std::chrono::seconds;

constexpr double kInterval = DSPService::evaluationInterval;

struct ServiceWorld : PostureWorld {
    // Time stands still until a test advances it, which is why timestamps can be compared for
    // equality. The service is declared after the clock and so is destroyed before the clock scope
    // ends.
    platform::VirtualClock::Scope clock;
    std::shared_ptr<DSPService> dsp;

    // Default answer for tests that don't care about the verdict. A later respond for the same
    // method and path takes its place.
    ServiceWorld() { service.service.respond("POST", kPostPath, ScriptedResponse::json(200, R"({"status":"allow"})")); }

    double now() const { return platform::Clock::shared()->secondsSince1970(); }
    std::optional<double> timestamp() const { return stores.defaults->doubleValue(DSPService::lastEvaluationTimestampKey); }
    void setTimestamp(double value) { stores.defaults->set(DSPService::lastEvaluationTimestampKey, value); }

    // Signed in, posture on, rules stored: every precondition holds.
    void ready(std::vector<DSPRule> arrayRules = {}) {
        // The country name given here is what the device_location criterion later carries in the
        // posted body: "Lithuania", not "LT".
        stores.signIn(UserLocation(54.7, 25.3, std::string("Lithuania"), std::string("LT")));
        enablePosture();
        storeRules(rulesWith(std::move(arrayRules)));
    }
    // Call this last in the setup. The service evaluates on creation if one is due, so rules,
    // sign-in, timestamp and scripted answers must be in place before it.
    void create() {
        DSPService::Dependencies d;
        d.api = service.api;
        d.rulesSetRepository = std::make_shared<DSPRulesSetRepository>(rules);
        d.organizationSettingsRepository = std::make_shared<OrganizationSettingsRepository>(stores.organizationSettings);
        d.userSessionDataProvider = stores.session;
        d.complianceRepository = std::make_shared<DSPComplianceRepository>(compliance);
        d.facts = facts;
        d.defaults = stores.defaults;
        dsp = DSPService::make(d);
    }
    void post(const char* name) { platform::NotificationCenter::defaultCenter().post(name); }
    // A request is recorded when it arrives, which is before the service has handled the answer.
    // Waiting for the in-progress flag to drop as well means the verdict, timestamp and schedule
    // can be checked afterwards.
    bool waitForPosts(size_t count) {
        return runUntil([&] { return posts().size() >= count && !dsp->isEvaluationInProgress(); });
    }
};

// Each case breaks one precondition and leaves the other two intact, so the expected log line can
// be traced to that one cause.
TEST(DSPServiceTest, FirstLaunchWithoutPreconditionsSkipsAndSchedulesNothing) {
    const struct {
        const char* name;
        bool signedIn;
        std::optional<bool> posture;  // none: no settings stored
        bool rules;
        const char* line;
    } cases[] = {
        {"no settings", true, std::nullopt, true, "[DSPService] Can't perform evaluation at the moment. Skipping."},
        {"posture off", true, false, true, "[DSPService] Can't perform evaluation at the moment. Skipping."},
        {"no member", false, true, true, "[DSPService] Can't perform evaluation at the moment. Skipping."},
        {"no rules", true, true, false, "[DSPService] The rules are not set. Skipping."},
    };
    for (const auto& c : cases) {
        ServiceWorld world;
        if (c.signedIn) world.stores.signIn();
        if (c.posture) world.enablePosture(*c.posture);
        if (c.rules) world.storeRules(rulesWith());
        LogMark mark;
        world.create();
        settle();
        const auto log = mark.since();
        // A missing timestamp doesn't block anything: it is logged, then counts as enough time
        // having passed. The evaluation starts and is stopped by the precondition, so both lines
        // appear in the same run.
        EXPECT_NE(log.find("[DSPService] Last evaluation timestamp is not set. Skipping."), std::string::npos) << c.name;
        EXPECT_NE(log.find("[DSPService] Enough time has passed and evaluation is not in progress. Will start evaluation."),
                  std::string::npos) << c.name;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name;
        EXPECT_TRUE(world.posts().empty()) << c.name;
        EXPECT_FALSE(world.dsp->hasScheduledEvaluation()) << c.name;
        // A skipped evaluation must not leave a timestamp, or the first real one would be put off
        // by a whole interval.
        EXPECT_FALSE(world.timestamp()) << c.name;
    }
}

TEST(DSPServiceTest, SuccessfulPostStoresVerdictTimestampAndSchedule) {
    ServiceWorld world;
    world.ready({DSPRule("device_location", std::nullopt)});
    world.service.service.respond("POST", kPostPath, ScriptedResponse::json(200, R"({"status":"block"})"));
    NotificationLog notifications;
    LogMark mark;
    world.create();
    ASSERT_TRUE(world.waitForPosts(1));
    settle();

    const auto expected = nlohmann::json::parse(R"({"device_identifier":"SERIAL-1","platform_identifier":"macos",
        "velmora_version":"3.4.1","version_criteria":[{"identifier":"os_version","value":{"major":12,"minor":7,"patch":0}}],
        "string_criteria":[],"boolean_criteria":[],
        "array_element_criteria":[{"identifier":"device_location","value":"Lithuania"}]})");
    EXPECT_EQ(world.lastPostedBody(), expected);
    EXPECT_EQ(world.posts().back().header("Content-Type").value_or(""), "application/json");
    // The clock hasn't moved since the post, so the stored time equals the current time exactly.
    EXPECT_EQ(world.timestamp(), world.now());
    EXPECT_TRUE(world.dsp->hasScheduledEvaluation());
    EXPECT_EQ(world.compliance->complianceStatus(), DSPComplianceStatus(std::string("block")));
    EXPECT_EQ(notifications.count(N::didBecameNotCompliantKey), 1u);

    const auto log = mark.since();
    for (const char* line : {"[DSPService] Will evaluate rules set: {", "[DSPService] Did evaluate with result: {",
                             "[DSPService] Successfully posted evaluation results.",
                             "[DSPService] Will schedule next periodic DSP evaluation.",
                             "[DSPService] Scheduling next periodic DSP evaluation at "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }

    // The verdict turns: the next post stores "allow" and announces it.
    world.service.service.respond("POST", kPostPath, ScriptedResponse::json(200, R"({"status":"allow"})"));
    // No time has passed since the first post, so this second one shows that a rules change
    // doesn't wait for the interval.
    world.post(N::dspRulesSetDidChangeKey);
    ASSERT_TRUE(world.waitForPosts(2));
    settle();
    EXPECT_EQ(notifications.count(N::didBecameCompliantKey), 1u);
}

TEST(DSPServiceTest, PeriodicEvaluationAroundTheInterval) {
    ServiceWorld world;
    world.ready();
    // Due time is timestamp plus interval: (now - interval + 10) + interval = now + 10. The 9 s
    // and 1 s steps below stop just short of that moment and then land on it.
    world.setTimestamp(world.now() - kInterval + 10);  // due in 10 s
    LogMark mark;
    world.create();
    settle();
    EXPECT_TRUE(world.posts().empty()) << "not due yet";
    EXPECT_TRUE(world.dsp->hasScheduledEvaluation());
    EXPECT_NE(mark.since().find("[DSPService] Required conditions for re-evaluation are not met. Will schedule evaluation in the future."),
              std::string::npos);

    // A trigger while a task is scheduled and nothing is due only logs its first line.
    LogMark second;
    world.post(N::organizationSettingsDidChangeNotificationKey);
    settle();
    EXPECT_EQ(occurrences(second.since(), "[DSPService]"), 1u);

    world.clock.advance(seconds(9));
    // Settling gives a task that fired too early the time to post, so the empty list means
    // something.
    settle();
    EXPECT_TRUE(world.posts().empty());
    world.clock.advance(seconds(1));
    ASSERT_TRUE(world.waitForPosts(1)) << "the scheduled evaluation fires at the timestamp plus the interval";
    const double postedAt = world.now();
    EXPECT_EQ(world.timestamp(), postedAt);

    // The next one falls due three hours after that post.
    world.clock.advance(seconds(static_cast<long>(kInterval) - 1));
    settle();
    EXPECT_EQ(world.posts().size(), 1u);
    world.clock.advance(seconds(1));
    ASSERT_TRUE(world.waitForPosts(2));

    // At exactly the interval an authentication finds an evaluation due.
    world.setTimestamp(world.now() - kInterval);
    world.post(N::didAuthenticateNotificationKey);
    ASSERT_TRUE(world.waitForPosts(3));
}

TEST(DSPServiceTest, FutureTimestampIsRemovedAtCreation) {
    ServiceWorld world;
    // One day ahead. Nobody is signed in and no rules are stored, so no evaluation can write a
    // fresh timestamp and hide the removal.
    world.setTimestamp(world.now() + 86400);
    LogMark mark;
    world.create();
    settle();
    EXPECT_NE(mark.since().find("[DSPService] Last evaluation timestamp isn't valid. Resetting."), std::string::npos);
    EXPECT_FALSE(world.timestamp());
}

TEST(DSPServiceTest, RulesAndCountryChanges) {
    const struct {
        const char* name;
        std::vector<DSPRule> arrayRules;
        const char* notification;
        bool evaluates;
    } cases[] = {
        {"rules change a minute after a post", {}, N::dspRulesSetDidChangeKey, true},
        {"country change with a location rule", {DSPRule("device_location", std::nullopt)}, N::userCountryDidChangeKey, true},
        {"country change without one", {DSPRule("other", std::nullopt)}, N::userCountryDidChangeKey, false},
        {"organization settings change before the interval", {}, N::organizationSettingsDidChangeNotificationKey, false},
    };
    // Sixty seconds is far below the interval, so a second post can come only from a trigger that
    // bypasses it. Rules changes do, and country changes do when a device_location rule is stored.
    for (const auto& c : cases) {
        ServiceWorld world;
        world.ready(c.arrayRules);
        world.create();
        ASSERT_TRUE(world.waitForPosts(1)) << c.name;
        world.clock.advance(seconds(60));
        // Posted from another thread: the service hops to the main queue.
        std::thread([&] { world.post(c.notification); }).join();
        if (c.evaluates) {
            EXPECT_TRUE(world.waitForPosts(2)) << c.name;
        } else {
            settle();
            EXPECT_EQ(world.posts().size(), 1u) << c.name;
        }
    }
}

TEST(DSPServiceTest, EvaluationInProgressSkipsFurtherTriggers) {
    ServiceWorld world;
    world.ready();
    auto gate = std::make_shared<testsupport::Gate>();
    auto held = ScriptedResponse::json(200, R"({"status":"allow"})");
    // The gate holds back the answer, not the request: the post is recorded while the evaluation
    // stays in progress until the gate opens.
    held.gate = gate;
    world.service.service.respond("POST", kPostPath, held);
    world.create();
    // waitForPosts can't be used here, since it also waits for the evaluation to end, and that
    // can't happen while the gate is closed.
    ASSERT_TRUE(runUntil([&] { return world.posts().size() == 1; }));
    EXPECT_TRUE(world.dsp->isEvaluationInProgress());

    LogMark mark;
    world.post(N::dspRulesSetDidChangeKey);
    world.post(N::didAuthenticateNotificationKey);
    settle();
    EXPECT_NE(mark.since().find("[DSPService] Can't perform evaluation at the moment. Skipping."), std::string::npos);
    // Two triggers were posted but this line appears once, so they take different routes: one
    // checks whether an evaluation is needed, the other attempts it directly and logs the skip.
    EXPECT_EQ(occurrences(mark.since(), "[DSPService] Will start evaluation if needed."), 1u);
    EXPECT_EQ(occurrences(mark.since(), "[DSPService] Enough time has passed"), 0u) << "returns silently while in progress";
    gate->open();
    // The single post already exists, so this in effect waits for the evaluation to finish. The
    // count staying at one shows the skipped triggers weren't queued.
    ASSERT_TRUE(world.waitForPosts(1));
    EXPECT_EQ(world.posts().size(), 1u);
}

TEST(DSPServiceTest, FailedPostKeepsTimestampAndSchedule) {
    ServiceWorld world;
    world.ready();
    // Five seconds overdue, so creation posts at once, and the old value can be told apart from a
    // freshly written one.
    world.setTimestamp(world.now() - kInterval - 5);
    const auto before = world.timestamp();
    world.service.service.respond("POST", kPostPath, ScriptedResponse::json(400, R"({"code":1})"));
    LogMark mark;
    world.create();
    ASSERT_TRUE(world.waitForPosts(1));
    settle();
    EXPECT_NE(mark.since().find("[DSPService] Failed to post evaluation results with error: "), std::string::npos);
    EXPECT_EQ(world.timestamp(), before);
    // Nothing is scheduled after a failure. The retry relies on the unchanged, still overdue
    // timestamp and on the next trigger.
    EXPECT_FALSE(world.dsp->hasScheduledEvaluation());
    EXPECT_FALSE(world.compliance->complianceStatus());

    // Still due, so the next trigger tries again.
    world.service.service.respond("POST", kPostPath, ScriptedResponse::json(200, "{}"));
    world.post(N::organizationSettingsDidChangeNotificationKey);
    ASSERT_TRUE(world.waitForPosts(2));
    settle();
    // An answer without a status still stores a result, a status holding no value. That differs
    // from the check after the failed post, where nothing was stored.
    EXPECT_EQ(world.compliance->complianceStatus(), DSPComplianceStatus(std::nullopt));
}

TEST(DSPServiceTest, LogoutCancelsAndForgets) {
    ServiceWorld world;
    world.ready();
    world.create();
    ASSERT_TRUE(world.waitForPosts(1));
    ASSERT_TRUE(world.dsp->hasScheduledEvaluation());
    LogMark mark;
    world.post(N::didLogoutNotificationKey);
    settle();
    EXPECT_NE(mark.since().find("[DSPService] Canceling scheduled evaluation task (if any)."), std::string::npos);
    EXPECT_FALSE(world.dsp->hasScheduledEvaluation());
    EXPECT_FALSE(world.timestamp());
    // The stores are still signed in and the rules still set, so a task that survived the logout
    // would meet its preconditions and post once this passes its due time.
    world.clock.advance(seconds(static_cast<long>(kInterval) + 1));
    settle();
    EXPECT_EQ(world.posts().size(), 1u) << "the cancelled task never posts";
}

TEST(DSPServiceTest, LateSuccessAfterSignOutChangesNothing) {
    ServiceWorld world;
    world.ready();
    auto gate = std::make_shared<testsupport::Gate>();
    auto held = ScriptedResponse::json(200, R"({"status":"block"})");
    held.gate = gate;
    world.service.service.respond("POST", kPostPath, held);
    world.create();
    ASSERT_TRUE(runUntil([&] { return world.posts().size() == 1; }));
    // Sign-out happens while the answer is held, so the "block" verdict arrives for a session that
    // is gone. It must not write a timestamp, a schedule or a status.
    world.stores.signOut();
    world.post(N::didLogoutNotificationKey);
    settle();
    gate->open();
    ASSERT_TRUE(runUntil([&] { return !world.dsp->isEvaluationInProgress(); }));
    settle();
    EXPECT_FALSE(world.timestamp());
    EXPECT_FALSE(world.dsp->hasScheduledEvaluation());
    EXPECT_FALSE(world.compliance->complianceStatus());
}

TEST(DSPServiceTest, ExternalEvaluationMovesTheSchedule) {
    ServiceWorld world;
    world.create();
    LogMark mark;
    // Nothing is signed in or stored, so recording an outside evaluation doesn't depend on the
    // preconditions. The effects are checked without settling because they are in place when the
    // call returns.
    world.dsp->didPerformExternalEvaluation();
    EXPECT_EQ(world.timestamp(), world.now());
    EXPECT_TRUE(world.dsp->hasScheduledEvaluation());
    EXPECT_NE(mark.since().find("[DSPService] Got informed that DSP evaluation was performed externally."), std::string::npos);
}

} // namespace
} // namespace velmora
