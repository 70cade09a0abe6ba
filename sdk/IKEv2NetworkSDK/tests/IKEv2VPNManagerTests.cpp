/*
 * Drives the public manager from end to end against a test store with a scripted tunnel and a
 * virtual clock. A test asks for a connect or disconnect, waits in real time until the scenario
 * has counted the start or stop, then moves the clock so that tunnel delays and timeouts run.
 * Results are read from the recorder's statuses, failures and exact log lines, and from the stored
 * profile. The order of waiting and then advancing matters, since a delay counts only from the
 * moment it is scheduled.
 */
#include "IKEv2NetworkSDK/IKEv2NetworkSDKConfiguration.h"
#include "IKEv2NetworkSDK/IKEv2VPNManager.h"
#include "IKEv2NetworkSDK/ServerValidator.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

using namespace ikev2;
using namespace std::chrono_literals;
using Case = IKEv2VPNManagerStatus::Case;
using testsupport::waitUntil;

namespace {

// Plays both kinds of status observer, the delegate and the logger at once. Callbacks can arrive
// on other threads while the test polls, so the lists are guarded by a mutex and the failure count
// is atomic.
class Recorder : public IKEv2VPNManagerStatusObserver,
                 public IKEv2VPNManagerStatusRuntimeObserver,
                 public IKEv2VPNManagerDelegate,
                 public IKEv2NetworkSDKLogger {
public:
    void ikev2VPNManagerStatusDidChange(const IKEv2VPNManagerStatus& status) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    void ikev2VPNManagerStatusDidChangeWithStatus(const std::shared_ptr<IKEv2VPNManagerStatusObject>& status) override {
        std::lock_guard lock(mutex_);
        objects_.push_back(static_cast<int>(status->state()));
    }
    void didFailToConnectToVPN() override { ++failures; }
    void info(const std::string& t) override { add(t); }
    void debug(const std::string& t) override { add(t); }
    void error(const std::string& t) override { add(t); }

    std::vector<Case> cases() const {
        std::lock_guard lock(mutex_);
        std::vector<Case> out;
        for (const auto& s : statuses_) out.push_back(s.kind);
        return out;
    }
    // Empty until a first status has arrived, so callers must know one has been delivered before
    // they dereference the result.
    std::optional<IKEv2VPNManagerStatus> last() const {
        std::lock_guard lock(mutex_);
        if (statuses_.empty()) return std::nullopt;
        return statuses_.back();
    }
    std::vector<int> objects() const {
        std::lock_guard lock(mutex_);
        return objects_;
    }
    // Matches a whole line, prefix included. Lines are not cleared during a test, so one logged by
    // an earlier step still matches later.
    bool logged(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }
    std::atomic<int> failures{0};

private:
    void add(const std::string& t) {
        std::lock_guard lock(mutex_);
        lines_.push_back(t);
    }
    mutable std::mutex mutex_;
    std::vector<IKEv2VPNManagerStatus> statuses_;
    std::vector<int> objects_;
    std::vector<std::string> lines_;
};

// The default address is the local host, which needs no identity check. Gateways built this way
// share that address, so only the tag tells them apart.
IKEv2VPNConnectionConfig gateway(const std::string& tag, const std::string& ip = "127.0.0.1") {
    return IKEv2VPNConnectionConfig("Velmora", std::nullopt, ip, "member", {1, 2, 3}, tag);
}

class IKEv2VPNManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // The queue and logger are configured before the manager is made, because the manager
        // takes its context while it is being built.
        IKEv2NetworkSDKConfiguration::reset();
        IKEv2NetworkSDKConfiguration::setWithSerialQueue(platform::DispatchQueue::makeSerial("test.ikev2"),
                                                         platform::DispatchGroup(), recorder);
        system = platform::NEVPNManager::make(env.store, "personal-vpn", platform::NEVPNProfile::Type::personal);
        facade = IKEv2VPNManager::make(system);
        facade->setDelegate(recorder);
        // The recorder is both observer types, so the casts say which registration is meant.
        facade->registerStatusObserver(std::static_pointer_cast<IKEv2VPNManagerStatusObserver>(recorder));
        facade->registerStatusObserver(std::static_pointer_cast<IKEv2VPNManagerStatusRuntimeObserver>(recorder));
    }
    void TearDown() override {
        // Let every pending delay run, so no job is left holding the operation queue.
        for (int i = 0; i < 5; ++i) {
            // Several rounds are needed because a job released by one advance may schedule another
            // delay, which only a later advance can end.
            clock.advance(1h);
            platform::RunLoop::runFor(20ms);
        }
        IKEv2NetworkSDKConfiguration::reset();
    }
    // Moves the clock in steps until the predicate holds: a delay scheduled by another
    // thread may start only after an earlier step, which on a loaded machine can take seconds.
    bool advanceUntil(const std::function<bool()>& predicate, platform::Duration step = 1s, int steps = 60) {
        for (int i = 0; i < steps; ++i) {
            if (waitUntil(predicate, 250ms)) return true;
            clock.advance(step);
        }
        return waitUntil(predicate, 5000ms);
    }
    // Does not move the clock; a caller waiting on a scripted delay must advance it first.
    bool waitFor(Case kind) {
        return waitUntil([&] { return facade->status().kind == kind; });
    }
    void connect(const std::string& tag) {
        const int before = env.scenario->starts();
        facade->connect(gateway(tag), std::nullopt);
        // The tunnel's delay begins with the start, so the clock may move only once the start is
        // counted; an earlier second would be lost. One second is then enough for the default
        // script to connect.
        ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == before + 1; }));
        clock.advance(1s);
        ASSERT_TRUE(waitFor(Case::connected));
    }

    // Members are destroyed in reverse order, so the clock outlives the store, the managers and
    // any delay they still hold.
    platform::VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<platform::NEVPNManager> system;
    std::shared_ptr<IKEv2VPNManager> facade;
};

} // namespace

TEST_F(IKEv2VPNManagerTest, ConnectsWithTheConfiguredTimeOutAndReportsStatuses) {
    // The manager already exists at this point, so the 30 seconds take effect only because the
    // timeout is read at each connect.
    IKEv2NetworkSDKConfiguration::setWithConnectionTimeoutInterval(30);
    connect("gw-1");
    EXPECT_TRUE(recorder->logged("[VPN][IKEv2NetworkSDK] VPN is currently diconnected. Will try to connect to: gw-1"));
    EXPECT_TRUE(waitUntil(
        [&] { return recorder->logged("[VPN][IKEv2NetworkSDK] Flow: IKEv2NetworkSDK.ConnectVPNStateFlow did finish"); }));
    auto protocol = std::dynamic_pointer_cast<platform::NEVPNProtocolIKEv2>(
        env.store->savedProfile("personal-vpn")->protocolConfiguration);
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->localIdentifier, "gw-1");
    // Runs deliveries still waiting on the main queue before the statuses are copied.
    platform::RunLoop::drainMainQueue();
    auto cases = recorder->cases();
    // Only the last two statuses are fixed; what comes before them may vary in number.
    ASSERT_GE(cases.size(), 3u);
    EXPECT_EQ(cases.back(), Case::connected);
    EXPECT_EQ(cases[cases.size() - 2], Case::connecting);
    EXPECT_EQ(recorder->last()->tag, "gw-1");
    EXPECT_EQ(recorder->objects().back(), 2);  // offered as a plain number too
    EXPECT_EQ(recorder->failures, 0);

    // A connect that never arrives fails after the configured 30 seconds, not the core's 10.
    facade->disconnect(false);
    ASSERT_TRUE(advanceUntil([&] { return recorder->logged("[VPN][IKEv2NetworkSDK] Did disconnect"); }));
    ASSERT_TRUE(waitFor(Case::disconnected));
    // With an empty script a start is still counted but no tunnel ever arrives, which leaves the
    // timeout as the only way out.
    env.scenario->setStartScript({});
    facade->connect(gateway("gw-1"), std::nullopt);
    // The flow is set before the start is requested, so once the start is counted the 30 seconds
    // are already running: 29 must not fail, and one more must.
    ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == 2; }));
    clock.advance(29s);
    platform::RunLoop::runFor(50ms);
    EXPECT_EQ(recorder->failures, 0);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return recorder->failures == 1; }));
    EXPECT_TRUE(recorder->logged(
        "[VPN][IKEv2NetworkSDK][VPNStateHandler] Current flow (IKEv2NetworkSDK.ConnectVPNStateFlow) has timed out"));
}

TEST_F(IKEv2VPNManagerTest, AProfileWhosePasswordIsGoneFailsClearly) {
    // Replaces the test backend with the platform's default one, which looks for the password in
    // the keychain. The bytes 1, 2, 3 from gateway() refer to nothing there, so the start is
    // refused.
    env.store->setBackendFactory(platform::NEVPNPreferences::defaultBackendFactory());
    facade->connect(gateway("gw-1"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return recorder->failures == 1; }));
    EXPECT_EQ(facade->status().kind, Case::error);
    EXPECT_EQ(facade->status().error, IKEv2VPNManagerError::invalidConfiguration);
    EXPECT_TRUE(recorder->logged(
        "[VPN][IKEv2NetworkSDK] Did fail to start connection with error: The IKEv2 profile's password is not in the keychain"));
    EXPECT_TRUE(env.store->savedProfile("personal-vpn"));  // the profile itself saved fine
}

TEST_F(IKEv2VPNManagerTest, AGatewayThatFailsItsIdentityCheckIsNeverSaved) {
    // The check runs in real time, so a short limit keeps the test quick, well inside the 10 s
    // wait below. The setting is static, so it is put back at the end for the tests that follow.
    ServerValidator::setRequestTimeout(1.0);
    std::atomic<bool> failed{false};
    facade->createProfile(gateway("gw-1", "127.0.0.2"), nullptr, [&](std::exception_ptr) { failed = true; });
    ASSERT_TRUE(waitUntil([&] { return failed.load(); }, 10000ms));
    EXPECT_FALSE(env.store->savedProfile("personal-vpn"));
    EXPECT_EQ(facade->status().kind, Case::error);
    ServerValidator::setRequestTimeout(7.0);
}

// The identity check runs beside the profile's save; a connect whose check fails starts no
// tunnel and leaves the stored profile exactly as it was: first with nothing stored, then
// with another gateway's profile stored.
TEST_F(IKEv2VPNManagerTest, AConnectWhoseIdentityCheckFailsStartsNothingAndLeavesTheStoredProfile) {
    ServerValidator::setRequestTimeout(1.0);
    // Counts and profile are taken at the start of each call and compared with the values
    // afterwards, so the same steps serve both rounds whatever the earlier ones left behind.
    auto failingConnect = [&] {
        auto before = env.store->savedProfile("personal-vpn");
        const int starts = env.scenario->starts();
        const int failures = recorder->failures;
        facade->connect(gateway("gw-2", "127.0.0.2"), std::nullopt);  // nobody answers there
        ASSERT_TRUE(waitUntil([&] { return recorder->failures == failures + 1; }, 10000ms));
        EXPECT_EQ(env.scenario->starts(), starts);
        EXPECT_EQ(facade->status().kind, Case::error);
        auto after = env.store->savedProfile("personal-vpn");
        // In the first round both sides are empty and there is no content to compare; in the
        // second the full JSON must match.
        ASSERT_EQ(after.has_value(), before.has_value());
        if (before) {
            EXPECT_EQ(after->toJSON(), before->toJSON());
        }
    };
    {
        SCOPED_TRACE("nothing stored");
        failingConnect();
    }
    connect("gw-1");  // 127.0.0.1 needs no check
    facade->disconnect(true);
    // The disconnect must be over before the second round, or its own profile save could land
    // between the two readings and look like a change made by the failed connect.
    ASSERT_TRUE(advanceUntil([&] { return recorder->logged("[VPN][IKEv2NetworkSDK] Did disconnect"); }));
    ASSERT_TRUE(waitFor(Case::disconnected));
    {
        SCOPED_TRACE("another gateway stored");
        failingConnect();
    }
    ServerValidator::setRequestTimeout(7.0);
}

// The tunnel starts while the profile's file is still being written; a write that then
// fails takes the tunnel down again and fails the connect, with the earlier profile kept.
TEST_F(IKEv2VPNManagerTest, AConnectWhoseSaveCannotBeStoredTakesItsTunnelDownAgain) {
    connect("gw-1");
    facade->disconnect(true);
    ASSERT_TRUE(advanceUntil([&] { return recorder->logged("[VPN][IKEv2NetworkSDK] Did disconnect"); }));
    ASSERT_TRUE(waitFor(Case::disconnected));
    // Taken after the disconnect, which itself saves the profile with on-demand off, so the
    // comparison at the end sees only what the failed connect did.
    const auto before = env.store->savedProfile("personal-vpn");
    ASSERT_TRUE(before);

    // The store's folder becomes a file: the next write fails.
    std::filesystem::remove_all(env.folder);
    std::ofstream(env.folder.string()) << "in the way";
    // The first connect and disconnect have already raised both counters, so the checks below work
    // from these values.
    const int starts = env.scenario->starts();
    const int stops = env.scenario->stops();
    facade->connect(gateway("gw-3"), std::nullopt);
    EXPECT_TRUE(waitUntil([&] {
        return recorder->logged(
            "[VPN][IKEv2NetworkSDK] Did fail to start connection with error: The VPN configuration could not be written.");
    }));
    EXPECT_TRUE(waitUntil([&] { return recorder->failures == 1; }));
    EXPECT_EQ(env.scenario->starts(), starts + 1);  // the check passed: the tunnel started
    // Asks for more stops rather than exactly one more, since how often the tunnel is told to stop
    // is not the point here.
    EXPECT_TRUE(waitUntil([&] { return env.scenario->stops() > stops; }));
    EXPECT_NE(facade->status().kind, Case::connected);
    // The full JSON must still be that of gw-1, with nothing of gw-3 in it.
    EXPECT_EQ(env.store->savedProfile("personal-vpn")->toJSON(), before->toJSON());
}

TEST_F(IKEv2VPNManagerTest, DisconnectHoldsTheQueueForTwoSecondsAfterTheStop) {
    connect("gw-1");
    facade->disconnect(true);
    ASSERT_TRUE(waitUntil([&] { return env.scenario->stops() == 1; }));
    std::atomic<bool> rulesSet{false};
    // Goes to the inner manager and serves as a probe: it shares the operation queue, so it can
    // finish only when the disconnect lets go. Timeline from the stop: tunnel down at 1 s, queue
    // free at 2 s.
    facade->vpnManager()->manager()->setOnDemandRules(std::nullopt, false, [&] { rulesSet = true; }, nullptr);
    clock.advance(1s);  // the tunnel is down, but the disconnect still holds the queue
    ASSERT_TRUE(waitFor(Case::disconnected));
    // Real time in which a job released too early would get to run and set the flag.
    platform::RunLoop::runFor(50ms);
    EXPECT_FALSE(rulesSet);
    EXPECT_FALSE(recorder->logged("[VPN][IKEv2NetworkSDK] Did disconnect"));
    EXPECT_FALSE(env.store->savedProfile("personal-vpn")->onDemandEnabled);  // saved before the stop
    ASSERT_TRUE(advanceUntil([&] { return rulesSet.load(); }));
    EXPECT_TRUE(recorder->logged("[VPN][IKEv2NetworkSDK] Did disconnect"));
}

TEST_F(IKEv2VPNManagerTest, ReconnectInstallsTheScheduledConnectOnlyAfterTheDisconnectSucceeded) {
    connect("gw-1");
    facade->connect(gateway("gw-2"), std::nullopt);
    EXPECT_TRUE(recorder->logged("[VPN][IKEv2NetworkSDK] VPN is currently connected. Will try to reconnect"));
    ASSERT_TRUE(waitUntil([&] { return env.scenario->stops() == 1; }));
    clock.advance(1s);  // old tunnel down; the disconnect reports success only 2 s after the stop
    platform::RunLoop::runFor(50ms);
    // One second after the stop the old tunnel is gone, yet the start count is still 1: the new
    // start is handed over only when the disconnect reports success.
    EXPECT_EQ(env.scenario->starts(), 1);
    EXPECT_FALSE(recorder->logged("[VPN][IKEv2NetworkSDK] Disconnect initated"));
    ASSERT_TRUE(advanceUntil([&] { return env.scenario->starts() == 2; }));
    EXPECT_TRUE(recorder->logged("[VPN][IKEv2NetworkSDK] Disconnect initated"));
    // The tag is checked too, because connected alone would also be true of the old tunnel.
    ASSERT_TRUE(advanceUntil([&] { return facade->status().kind == Case::connected && facade->status().tag == "gw-2"; }));
    EXPECT_TRUE(waitUntil(
        [&] { return recorder->logged("[VPN][IKEv2NetworkSDK] Flow: IKEv2NetworkSDK.ReconnectVPNStateFlow did finish"); }));
    EXPECT_EQ(recorder->failures, 0);
}

TEST_F(IKEv2VPNManagerTest, DisconnectWhenDisconnectedCallsNothing) {
    connect("gw-1");
    facade->disconnect(false);
    ASSERT_TRUE(advanceUntil([&] { return recorder->logged("[VPN][IKEv2NetworkSDK] Did disconnect"); }));
    ASSERT_TRUE(waitFor(Case::disconnected));
    // The recorded state is already disconnected, so this call returns before it reaches the
    // system. Its log line is written at once, which is why no wait is needed, and the stop count
    // stays at 1.
    facade->disconnect(false);
    EXPECT_TRUE(recorder->logged("[VPN][IKEv2NetworkSDK] Is disconnected already"));
    EXPECT_EQ(env.scenario->stops(), 1);
}
