/*
 * Drives the observers that turn reachability, Wi-Fi names and sleep events into application
 * notifications, with hand-fed sources in place of a real network or power service. A test sets
 * the active interfaces, delivers a status or fires an event, then checks the observer's own
 * state, what reached the default notification centre and the exact log lines.
 * NetworkStatusObserver posts in that centre and ReachabilityObserver listens there, though the
 * latter is fed by hand here. The recorders must be registered before the step they are meant to
 * record.
 */
#include "Core/NotificationNames.h"
#include "testsupport/MainQueueWait.h"
#include "VPN/ActiveInterfaceProvider.h"
#include "VPN/NetworkStatusObserver.h"
#include "VPN/ReachabilityObserver.h"
#include "VPN/WiFiInterfaceSSIDProvider.h"
#include "VPN/WorkspaceStatusObserver.h"
#include "VPN/tests/DrivenReachability.h"
#include "VPN/tests/VPNTestSupport.h"

#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using dynamicstore::HardwareType;
using Strings = std::vector<std::string>;

// currentState() returns list as it stands, so assigning list is enough to change what the SSID
// provider sees. The subject is independent of it: it holds an empty vector and no test here sends
// on it.
class FixedInterfaces final : public ActiveInterfaceProviding {
public:
    std::vector<ActiveInterface> currentState() const override { return list; }
    platform::Publisher<std::vector<ActiveInterface>> currentStatePublisher() const override { return subject; }
    std::vector<ActiveInterface> list;
    platform::CurrentValueSubject<std::vector<ActiveInterface>> subject{std::vector<ActiveInterface>{}};
};

// Records the network statuses posted.
struct PostedStatuses {
    // An entry is nullopt when a notification came without a readable status, so such a post still
    // counts.
    std::vector<std::optional<NetworkStatus>> statuses;
    // The callback captures this, so the struct must stay at the address where it was built. Being
    // declared after statuses, the token is created once the vector exists and is destroyed before
    // it.
    platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::networkStatusDidChangeNotificationKey,
        [this](const platform::Notification& n) { statuses.push_back(networkStatus(n)); });
};

// The id serves twice: service("w", ...) gets the service id w and an interface starting with w0,
// so expected lists can name services by the short id.
dynamicstore::NetworkService service(const std::string& id, std::optional<HardwareType> type, bool active,
                                     std::optional<std::string> ssid = std::nullopt) {
    return {id, dynamicstore::NetworkInterface{id + "0", id, type, active, ssid, true}};
}

// Inactive services and those without an interface drop out, the rest keep their order, and the
// Wi-Fi name comes from the first survivor, provided that one is Wi-Fi.
TEST(ActiveInterfaceProviderTest, ActiveServicesInOrderAndTheFirstOnesWiFiName) {
    struct Case {
        const char* name;
        std::vector<dynamicstore::NetworkService> services;
        Strings listed;
        std::optional<std::string> ssid;
    };
    // Order decides the name: with e before w the result is nullopt although w carries Office. In
    // "link down" w is filtered out first, which leaves the wired e in front and again no name.
    const std::vector<Case> cases = {
        {"Wi-Fi first", {service("w", HardwareType::wifi, true, "Office"), service("e", HardwareType::ethernet, true)},
         {"w", "e"}, "Office"},
        {"Ethernet first", {service("e", HardwareType::ethernet, true), service("w", HardwareType::wifi, true, "Office")},
         {"e", "w"}, std::nullopt},
        {"link down", {service("w", HardwareType::wifi, false, "Office"), service("e", HardwareType::ethernet, true)}, {"e"},
         std::nullopt},
        {"Wi-Fi without a name", {service("w", HardwareType::wifi, true)}, {"w"}, std::nullopt},
        {"a name on a wired service is not a Wi-Fi name", {service("e", HardwareType::ethernet, true, "Odd")}, {"e"}, std::nullopt},
        {"no hardware type", {service("x", std::nullopt, true, "Odd")}, {"x"}, std::nullopt},
        {"no interface", {{"n", std::nullopt}}, {}, std::nullopt},
        {"nothing", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto interfaces = std::make_shared<FixedInterfaces>();
        // The filter's result goes straight into the double, so the SSID check below runs on the
        // very list whose order is compared here.
        interfaces->list = ActiveInterfaceProvider::activeInterfaces(c.services);
        Strings listed;
        for (const auto& i : interfaces->list) listed.push_back(i.serviceUUID);
        EXPECT_EQ(listed, c.listed) << c.name;
        EXPECT_EQ(WiFiInterfaceSSIDProvider(interfaces).currentSSID(), c.ssid) << c.name;
    }
}

// The observer is not a member because make() already starts observing: a test has to prepare the
// reachability double, and in one case the clock, before that call.
class NetworkStatusObserverTest : public ::testing::Test {
protected:
    std::shared_ptr<DrivenReachability> reachability = std::make_shared<DrivenReachability>();
    std::shared_ptr<FixedInterfaces> interfaces = std::make_shared<FixedInterfaces>();
    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
    PostedStatuses posted;
};

TEST_F(NetworkStatusObserverTest, MapsEachStatusAndPostsOnlyChanges) {
    auto observer = NetworkStatusObserver::make(reachability, std::make_shared<WiFiInterfaceSSIDProvider>(interfaces), log);
    EXPECT_EQ(observer->currentStatus(), NetworkStatus::unknown());
    const ActiveInterface office{"w", "wlan0", HardwareType::wifi, "Office"};
    const ActiveInterface home{"w", "wlan0", HardwareType::wifi, "Home"};
    const ActiveInterface wired{"e", "eth0", HardwareType::ethernet, std::nullopt};
    struct Step {
        ReachabilityStatus status;
        std::vector<ActiveInterface> interfaces;
        // nullopt means that the delivery must post nothing, not that a notification without a
        // status is expected.
        std::optional<NetworkStatus> posted;
    };
    const auto reachable = ReachabilityStatus::reachable(NetworkInterface::ethernetOrWiFi);
    // A post depends on the resulting status, not on the interfaces. Office to Home posts because
    // the name differs; {wired, home} posts because the wired link in front removes the name; the
    // empty list after it maps to the same nameless reachable status and stays silent.
    const std::vector<Step> steps = {
        {reachable, {office}, NetworkStatus::reachable("Office")},
        {reachable, {office}, std::nullopt},  // same network again
        {reachable, {home}, NetworkStatus::reachable("Home")},
        {reachable, {wired, home}, NetworkStatus::reachable()},
        {reachable, {}, std::nullopt},
        {ReachabilityStatus::notReachable(), {}, NetworkStatus::notReachable()},
        {ReachabilityStatus::unknown(), {}, NetworkStatus::unknown()},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        // The interfaces must be in place before deliver(), since the observer looks up the Wi-Fi
        // name while it handles the status. The checks right after the call rely on the post being
        // made synchronously.
        interfaces->list = steps[i].interfaces;
        auto before = posted.statuses.size();
        reachability->deliver(steps[i].status);
        if (steps[i].posted) {
            ASSERT_EQ(posted.statuses.size(), before + 1) << "step " << i;
            EXPECT_EQ(posted.statuses.back(), steps[i].posted) << "step " << i;
            EXPECT_EQ(observer->currentStatus(), *steps[i].posted);
        } else {
            EXPECT_EQ(posted.statuses.size(), before) << "step " << i;
        }
    }
    // One start line and five changes for seven steps, as the two repeats log nothing. Office and
    // Home give identical lines because the description leaves the network name out.
    EXPECT_EQ(log->texts("info"), (Strings{"[NetworkStatusObserver] Did start observing network changes",
                                           "[NetworkStatusObserver] Network status did change: Reachable over Wi-Fi",
                                           "[NetworkStatusObserver] Network status did change: Reachable over Wi-Fi",
                                           "[NetworkStatusObserver] Network status did change: Reachable",
                                           "[NetworkStatusObserver] Network status did change: Not reachable",
                                           "[NetworkStatusObserver] Network status did change: Unknown"}));
}

// A start that keeps failing is tried four times in all, the first attempt plus three retries, and
// then given up with an error from the retrier.
TEST_F(NetworkStatusObserverTest, AFailedStartIsRetriedThreeTimesAtMost) {
    // The virtual clock has to be in place before make(), so that the retry delays are measured on
    // it and the test can skip them.
    platform::VirtualClock::Scope clock;
    reachability->startsSucceed = false;
    auto observer = NetworkStatusObserver::make(reachability, std::make_shared<WiFiInterfaceSSIDProvider>(interfaces), log);
    // Each retry comes within a minute of the failure before it; the fourth failure ends them.
    auto failures = [&] {
        // Counts this one message, because other error lines are logged around each failure: the
        // run ends with nine error lines, four of them this one.
        auto errors = log->texts("error");
        return std::count(errors.begin(), errors.end(), "[NetworkStatusObserver] Failed to start network changes observer");
    };
    // expected is the number of starts after the advance. In the first round one failure is
    // awaited, the clock moves 61 seconds and the second start must follow; the last round ends at
    // four.
    for (int expected = 2; expected <= 4; ++expected) {
        // The clock moves only once the failure before has been handled (and its retry set).
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return failures() == expected - 1; }, 5s)) << expected;
        // The condition never holds, so this just keeps the main queue running for 50 ms, in which
        // the retry that follows the logged failure can be scheduled.
        testsupport::runMainQueueUntil([] { return false; }, 50ms);
        clock.advance(61s);
        EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return reachability->starts == expected; }, 5s)) << expected;
    }
    // Waits for the fourth failure to be fully handled; advancing earlier could hide a fifth
    // attempt that was still to be scheduled.
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return log->texts("error").size() == 9; }, 5s));
    // An hour is far beyond the one-minute retry delay, so a leftover retry would come due here
    // and raise starts above 4.
    clock.advance(3600s);
    testsupport::runMainQueueUntil([] { return false; }, 200ms);
    EXPECT_EQ(reachability->starts, 4);
    auto errors = log->texts("error");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "[NetworkStatusObserver] Failed to start network changes observer"), 4);
    EXPECT_EQ(errors.back(), "[Retrier] Failed to retry: noMatchingAttemptRange");
}

// Statuses other than reachable leave the observer waiting; the first reachable one runs the
// completion and ends the observation, so the second finds nobody listening.
TEST(ReachabilityObserverTest, RunsItsCompletionOnceAtTheFirstReachableStatus) {
    auto log = std::make_shared<RecordingLogger>();
    auto observer = std::make_shared<ReachabilityObserver>(log);
    int runs = 0;
    observer->setCompletion([&] { ++runs; });
    observer->startObserving();
    // nullopt posts an empty user info, which is how a notification without a status is made.
    auto post = [](std::optional<NetworkStatus> status) {
        platform::NotificationCenter::defaultCenter().post(NotificationName::networkStatusDidChangeNotificationKey, {},
                                                           status ? networkStatusUserInfo(*status) : platform::UserInfo{});
    };
    // The missing status gets its own log line, while unknown and not reachable share the
    // "Skipping" one, which therefore appears twice below.
    post(std::nullopt);
    post(NetworkStatus::unknown());
    post(NetworkStatus::notReachable());
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(observer->isObserving());
    post(NetworkStatus::reachable());
    post(NetworkStatus::reachable("Office"));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(observer->isObserving());
    EXPECT_TRUE(observer->completion()) << "the completion stays for the next use";
    EXPECT_EQ(log->texts("info"),
              (Strings{"[ReachabilityObserver] Got network status change notification but the current network status is not "
                       "present. Ignoring this notification.",
                       "[ReachabilityObserver] Skipping because the internet is not reachable",
                       "[ReachabilityObserver] Skipping because the internet is not reachable"}));
}

// A sleep source the test fires.
class FiredSleepSource final : public platform::SleepWakeSource {
public:
    // Keeps the observer's handler and reports success. fire() may be called only after this, as
    // handler_ is empty until then, and it runs the handler on the caller's thread before
    // returning.
    bool start(Handler handler) override {
        handler_ = std::move(handler);
        return true;
    }
    void fire(Event event) { handler_(event); }

private:
    Handler handler_;
};

// Unlike the network observer, this one does not suppress repeats: the second willSleep leaves the
// status asleep and is still posted and logged.
TEST(WorkspaceStatusObserverTest, EveryEventSetsAndPostsTheStatus) {
    auto source = std::make_shared<FiredSleepSource>();
    auto log = std::make_shared<RecordingLogger>();
    auto observer = std::make_shared<WorkspaceStatusObserver>(source, log);
    observer->startObserving();
    std::vector<std::optional<WorkspaceStatus>> posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::workspaceStatusDidChange, [&](const platform::Notification& n) { posted.push_back(workspaceStatus(n)); });
    using Event = platform::SleepWakeSource::Event;
    const std::vector<std::pair<Event, WorkspaceStatus>> steps = {
        {Event::willSleep, WorkspaceStatus::asleep},   {Event::willSleep, WorkspaceStatus::asleep},
        {Event::didWake, WorkspaceStatus::awake},      {Event::willPowerOff, WorkspaceStatus::powerOff},
    };
    EXPECT_EQ(observer->status(), WorkspaceStatus::awake);
    for (const auto& [event, status] : steps) {
        source->fire(event);
        EXPECT_EQ(observer->status(), status);
        // posted.back() needs at least one entry, so this relies on the post being made inside
        // fire().
        EXPECT_EQ(posted.back(), status);
    }
    // Four events must give four posts, which catches both a swallowed repeat and a double post.
    EXPECT_EQ(posted.size(), steps.size());
    EXPECT_EQ(log->texts("info"), (Strings{"[WorkspaceStatusObserver] Workspace is going to sleep",
                                           "[WorkspaceStatusObserver] Workspace is going to sleep",
                                           "[WorkspaceStatusObserver] Workspace did wake",
                                           "[WorkspaceStatusObserver] Workspace is going to power off (or logout)"}));
}

// The screens' sleep and wake are written to the log and change nothing: the workspace
// keeps its status and nothing is posted.
TEST(WorkspaceStatusObserverTest, ScreensSleepingAndWakingAreOnlyLogged) {
    auto source = std::make_shared<FiredSleepSource>();
    auto log = std::make_shared<RecordingLogger>();
    auto observer = std::make_shared<WorkspaceStatusObserver>(source, log);
    observer->startObserving();
    int posted = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::workspaceStatusDidChange, [&](const platform::Notification&) { ++posted; });
    using Event = platform::SleepWakeSource::Event;
    // Sleep comes first so that the status differs from the initial awake. A screen wake that
    // wrongly woke the workspace would then show up as a change.
    source->fire(Event::willSleep);
    for (Event event : {Event::screensDidSleep, Event::screensDidWake, Event::screensDidWake}) {
        source->fire(event);
        EXPECT_EQ(observer->status(), WorkspaceStatus::asleep);
    }
    // The single post belongs to willSleep; the three screen events add log lines only.
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(log->texts("info"), (Strings{"[WorkspaceStatusObserver] Workspace is going to sleep",
                                           "[WorkspaceStatusObserver] Screen did sleep",
                                           "[WorkspaceStatusObserver] Screen did wake",
                                           "[WorkspaceStatusObserver] Screen did wake"}));
}

} // namespace
} // namespace velmora::testing
