/*
 * Drives the VPN manager through loading, connecting, reconnecting, disconnecting, saving and
 * deleting, against a scripted tunnel backend and a virtual clock. A test usually makes a call,
 * waits until the scenario has counted the start or stop it causes, advances the clock past the
 * scripted delay, and then waits for the state. That order matters, because the work runs on other
 * queues while scripted delays pass only as the clock is advanced. Results are read from three
 * places: the manager's state, the reports a delegate recorded, and the exact log lines. The last
 * test leaves the manager out and checks the state handler's guard against re-entry.
 */
#include "TestContext.h"
#include "TunnelKit/ProviderConfiguration.h"
#include "TunnelKit/VPNManager.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tunnelkit;
using namespace std::chrono_literals;
using platform::NEScriptableBackend;
using platform::NEVPNStatus;
using testsupport::waitUntil;

namespace {

// Tag and server address are the parts a test varies, so that a reported state can be traced to
// the connect that caused it, as with gw-1 and gw-2 in the reconnect tests.
VPNConfig tunnelConfig(const std::string& tag, const std::string& serverIp = "203.0.113.10") {
    VPNConfig config;
    config.serverIp = serverIp;
    config.serverPort = 51820;
    config.localIp = "10.6.12.2";
    config.localIpNetmask = "32";
    config.username = "member";
    config.serverPublicKey = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
    config.clientPrivateKey = "dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=";
    config.tag = tag;
    return config;
}

// Keeps each reported state in order of arrival and counts failed connects apart from them.
// Reports may come from another thread than the test's, hence the mutex around the list and the
// atomic counter.
class RecordingDelegate : public VPNManagerDelegate {
public:
    void vpnManagerStateDidChange(const VPNManagerState& state) override {
        std::lock_guard lock(mutex_);
        states_.push_back(state);
    }
    void vpnManagerDidFailToConnect() override { ++failures; }
    std::vector<VPNManagerState> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    // Works on the copy from states() and takes no lock itself, since states() already locks the
    // same non-recursive mutex.
    std::vector<VPNState> vpnStates() const {
        std::vector<VPNState> out;
        for (const auto& s : states()) out.push_back(s.vpnState);
        return out;
    }
    // Empty until the first report, and again after clear(). The tests dereference the result
    // without a check, so they first wait for a state that implies a report.
    std::optional<VPNManagerState> last() const {
        std::lock_guard lock(mutex_);
        if (states_.empty()) return std::nullopt;
        return states_.back();
    }
    // Drops the recorded states only; the failure count runs on through the whole test.
    void clear() {
        std::lock_guard lock(mutex_);
        states_.clear();
    }
    std::atomic<int> failures{0};

private:
    mutable std::mutex mutex_;
    std::vector<VPNManagerState> states_;
};

// Holds all that one manager needs. Members are destroyed in reverse order, so the fixture gives
// up its manager before the provider settings, context, log and store that it was made with.
class VPNManagerTest : public testing::Test {
protected:
    // Prints the SDK's log only for a failed test, where it shows how far the flow got.
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& line : log->lines()) std::printf("  log: %s\n", line.c_str());
        }
    }
    // The callbacks read the fixture's fields when they are called, not when they are made. A test
    // can thus change identifierSet before it makes a manager, but the callbacks must not be used
    // after the fixture is gone.
    VPNManager::ProviderSettings settings() {
        return {[this] { return providerId; }, [this] { return identifierSet; }};
    }
    // With the standard loader, the load's answer waits until the delegate is in place, so
    // the delegate hears the first state.
    void start(VPNManager::ProfilesLoader loader = {}) {
        // Shared rather than local, because the load's completion may still be polling it from
        // another thread. That completion must not run on the thread inside start(), which would
        // then never reach the line that opens the gate.
        auto gate = std::make_shared<std::atomic<bool>>(false);
        if (!loader) {
            loader = [gate](platform::NETunnelProviderManager::LoadAllCompletion completion) {
                platform::NETunnelProviderManager::loadAllFromPreferences([gate, completion](auto managers, auto error) {
                    while (!gate->load()) std::this_thread::sleep_for(1ms);
                    completion(std::move(managers), error);
                });
            };
        }
        // A loader passed in by the test bypasses the gate, so its answer may come before the
        // delegate is set.
        manager = VPNManager::make(context, settings(), std::move(loader));
        manager->setDelegate(delegate);
        *gate = true;
        ASSERT_TRUE(waitUntil([&] { return manager->state().has_value(); }));
        // A load that yields no system manager ends this wait at once, as its only report may have
        // gone out before the delegate was there. Otherwise the first report must be in, so that
        // tests can count later ones from a known point.
        ASSERT_TRUE(waitUntil([&] { return !delegate->states().empty() || !manager->manager(); }));
    }
    VPNState current() const { return manager->state() ? manager->state()->vpnState : VPNState::initial; }
    bool waitFor(VPNState state) {
        return waitUntil([&] { return current() == state; });
    }
    void connectFromScratch(const std::string& tag = "gw-1") {
        manager->connect(tunnelConfig(tag), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() > startsBefore(); }));
        // Advanced only after the start has been counted. Time that passed before the backend had
        // begun its script would not bring the tunnel up.
        clock.advance(1s);
        ASSERT_TRUE(waitFor(VPNState::connected));
    }
    int startsBefore() {
        int before = starts_;
        starts_ = env.scenario->starts();
        return before;
    }
    std::shared_ptr<platform::NETunnelProviderManager> saveProfile(const std::string& provider) {
        auto profile = platform::NETunnelProviderManager::make(env.store);
        profile->setProtocolConfiguration(ProviderConfiguration::build(tunnelConfig("saved"), provider));
        profile->setEnabled(true);
        std::atomic<bool> done{false};
        profile->saveToPreferences([&](std::exception_ptr) { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        return profile;
    }

    // Declared first, so the virtual clock is in place before the store, context and manager are
    // made and is removed only after the fixture has released them.
    platform::VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    std::shared_ptr<test::LogRecorder> log = std::make_shared<test::LogRecorder>();
    // Built from log, which therefore has to be declared above it.
    SDKContextPtr context = test::makeContext(log);
    std::string providerId = "com.example.provider";
    bool identifierSet = true;
    std::shared_ptr<VPNManager> manager;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    int starts_ = 0;
};

} // namespace

TEST_F(VPNManagerTest, CallsBeforeTheProfileLoadsAreParkedAndReplayedOnTheMainQueue) {
    platform::NETunnelProviderManager::LoadAllCompletion pending;
    // Stores the completion without calling it, which holds the load open for as long as the test
    // needs.
    manager = VPNManager::make(context, settings(), [&](auto completion) { pending = completion; });
    manager->setDelegate(delegate);
    manager->connect(tunnelConfig("gw-1"), std::nullopt);
    EXPECT_EQ(manager->parkedCalls(), 1u);
    EXPECT_FALSE(log->contains("[VPN][FerrowaveNetworkSDK] Will connect to: gw-1"));

    // Answering by hand sets the state before the call returns, so the next two checks need no
    // wait. The parked connect has left the list by then but has not run yet.
    pending(platform::NETunnelProviderManager::Managers{}, nullptr);  // nothing saved
    ASSERT_TRUE(manager->state());
    EXPECT_EQ(manager->parkedCalls(), 0u);
    EXPECT_FALSE(log->contains("[VPN][FerrowaveNetworkSDK] Will connect to: gw-1"));  // replayed later, on main
    ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == 1; }));
    // Exactly one line shows that the parked connect was replayed once, not run again beside the
    // replay.
    EXPECT_EQ(log->count("[VPN][FerrowaveNetworkSDK] Will connect to: gw-1"), 1u);
    clock.advance(1s);
    ASSERT_TRUE(waitFor(VPNState::connected));
    EXPECT_TRUE(waitUntil([&] { return !manager->isConnecting(); }));  // cleared as the flow finishes
    EXPECT_TRUE(log->contains("[VPN][FerrowaveNetworkSDK] Flow: FerrowaveNetworkSDK.ConnectVPNStateFlow did finish"));
    auto connected = delegate->last();
    EXPECT_EQ(connected->tag, "gw-1");
    EXPECT_EQ(connected->serverAddress, "203.0.113.10");
    EXPECT_TRUE(connected->connectedDate);
}

// A saved profile of the configured provider is taken. Failing that, a lone saved profile is taken
// whatever its provider, but only if the host has not set an identifier; in the other cases a new
// profile is made.
TEST_F(VPNManagerTest, LoadingPicksTheProfileOfTheConfiguredProvider) {
    struct Case {
        const char* name;
        bool identifierSet;
        std::vector<std::string> saved;
        int chosen;  // index into saved, or -1 for a new profile
    };
    // For example, the last case saves two profiles and expects saved[1], whose provider equals
    // providerId. The fourth saves two that do not match, and although the identifier is not set,
    // neither is taken, because the choice is not clear.
    const std::vector<Case> cases = {
        {"nothing saved", false, {}, -1},
        {"one of another provider, identifier not set by the host", false, {"com.other"}, 0},
        {"one of another provider, identifier set", true, {"com.other"}, -1},
        {"two, none matching", false, {"com.other", "com.third"}, -1},
        {"two, the second matching", true, {"com.other", "com.example.provider"}, 1},
    };
    for (const auto& c : cases) {
        // A new store for each case, so that profiles saved in one round are not found in the
        // next.
        testsupport::VPNTestStore local;
        // Has to be set before the manager is made, since the settings callback reads this field.
        identifierSet = c.identifierSet;
        std::vector<std::shared_ptr<platform::NETunnelProviderManager>> saved;
        for (const auto& provider : c.saved) {
            auto profile = platform::NETunnelProviderManager::make(local.store);
            profile->setProtocolConfiguration(ProviderConfiguration::build(tunnelConfig("saved"), provider));
            std::atomic<bool> done{false};
            profile->saveToPreferences([&](std::exception_ptr) { done = true; });
            // The callback writes to done on this stack frame, so the round must not go on before
            // it has run.
            ASSERT_TRUE(waitUntil([&] { return done.load(); }));
            saved.push_back(profile);
        }
        auto core = VPNManager::make(context, settings());
        ASSERT_TRUE(waitUntil([&] { return core->manager() != nullptr; })) << c.name;
        auto system = core->manager()->systemManager();
        if (c.chosen < 0) {
            // A new profile carries the app's name and the configured provider, and it exists only
            // in memory until something saves it.
            EXPECT_EQ(system->localizedDescription(), "Ferrowave") << c.name;
            EXPECT_EQ(core->providerBundleIdentifier(), "com.example.provider") << c.name;
            EXPECT_FALSE(local.store->savedProfile(system->identifier())) << c.name;  // nothing saved
        } else {
            EXPECT_EQ(system->identifier(), saved[static_cast<size_t>(c.chosen)]->identifier()) << c.name;
            EXPECT_EQ(core->providerBundleIdentifier(), c.saved[static_cast<size_t>(c.chosen)]) << c.name;
        }
    }
}

TEST_F(VPNManagerTest, ALoadWithoutListOrErrorPublishesAnErrorState) {
    // Neither a list nor an error is an answer of its own kind: it has to end in an error state,
    // not in an empty list that would lead to a new profile.
    start([](auto completion) { completion(std::nullopt, nullptr); });
    auto state = manager->state();
    EXPECT_EQ(state->vpnState, VPNState::error);
    EXPECT_EQ(state->error->domain, "VPNManager.Exception");
    EXPECT_EQ(state->error->localizedDescription, "packetTunnelProviderExtensionNotFound");
    EXPECT_FALSE(manager->manager());
}

// The old tunnel's way down must stay hidden: the delegate sees only connecting and connected, and
// the stop does not count as a failed connect.
TEST_F(VPNManagerTest, ConnectWhileConnectedReconnectsOnceTheOldTunnelIsDown) {
    start();
    connectFromScratch("gw-1");
    // Forgets the reports of the first connect, so the loop below judges the reconnect alone.
    delegate->clear();
    manager->connect(tunnelConfig("gw-2", "203.0.113.20"), std::nullopt);
    EXPECT_TRUE(log->contains("[VPN][FerrowaveNetworkSDK] VPN is currently connected. Will try to reconnect"));
    ASSERT_TRUE(waitUntil([&] { return env.scenario->stops() == 1; }));
    // The clock has not moved since the stop, so the old tunnel cannot be down yet and a second
    // start here would be too early.
    EXPECT_EQ(env.scenario->starts(), 1);  // the new start waits for the tunnel to go down
    clock.advance(500ms);                  // old tunnel down
    ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == 2; }));
    clock.advance(1s);
    ASSERT_TRUE(waitFor(VPNState::connected));
    for (auto state : delegate->vpnStates()) {
        EXPECT_TRUE(state == VPNState::connecting || state == VPNState::connected) << describe(state);
    }
    EXPECT_EQ(delegate->last()->tag, "gw-2");
    EXPECT_EQ(delegate->last()->serverAddress, "203.0.113.20");
    // The profile handed to the backend must hold the new address too, not just the state shown to
    // the delegate.
    EXPECT_EQ(env.scenario->lastStartedProfile()->protocolConfiguration->serverAddress, "203.0.113.20");
    EXPECT_TRUE(waitUntil([&] { return !manager->isConnecting(); }));
    EXPECT_EQ(delegate->failures, 0);
}

TEST_F(VPNManagerTest, ConnectWhileDisconnectingShowsConnectingAtOnce) {
    start();
    connectFromScratch("gw-1");
    // Stretches the disconnect to 5 seconds so that the connect falls inside it. With the 1 second
    // for the new start that makes 6, still below the 10 seconds the context gives a flow.
    env.scenario->setStopScript({{NEVPNStatus::disconnected, 5s, std::nullopt}});
    manager->disconnect(false);
    ASSERT_TRUE(waitFor(VPNState::disconnecting));
    ASSERT_TRUE(waitUntil([&] { return env.scenario->stops() == 1; }));
    manager->connect(tunnelConfig("gw-2"), std::nullopt);
    // Checked without a wait, because the state has to change within the connect call itself.
    EXPECT_EQ(current(), VPNState::connecting);  // published before anything happened
    EXPECT_TRUE(log->contains("[VPN][FerrowaveNetworkSDK] Setting state to `connecting` so that UI could display it instantly"));
    clock.advance(5s);
    ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == 2; }));
    clock.advance(1s);
    ASSERT_TRUE(waitFor(VPNState::connected));
    EXPECT_EQ(delegate->last()->tag, "gw-2");
}

// The context gives a flow 10 seconds: after 9 there is no failure, after 9 + 1 there is one, and
// an hour later there is still just one.
TEST_F(VPNManagerTest, AConnectThatNeverArrivesTimesOutOnce) {
    start();
    env.scenario->setStartScript({});  // stays connecting
    manager->connect(tunnelConfig("gw-1"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == 1; }));
    ASSERT_TRUE(waitFor(VPNState::connecting));
    // Counted only after connecting has been seen, as that report would otherwise look like one
    // made by the time-out.
    const auto published = delegate->states().size();
    clock.advance(9s);
    // That nothing happened cannot be waited for, so the main queue is emptied first; a failure
    // already queued there would then have been counted.
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(delegate->failures, 0);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return delegate->failures == 1; }));
    EXPECT_FALSE(manager->isConnecting());
    EXPECT_EQ(delegate->states().size(), published);  // the time-out publishes nothing itself
    EXPECT_TRUE(log->contains("[VPN][FerrowaveNetworkSDK][VPNStateHandler] Current flow "
                              "`(FerrowaveNetworkSDK.ConnectVPNStateFlow)` has timed out"));
    clock.advance(1h);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(delegate->failures, 1);
}

TEST_F(VPNManagerTest, ATunnelThatFailsToComeUpFailsTheConnect) {
    start();
    // The tunnel drops back to disconnected after 1 second, so the failure comes from the status
    // change and not from the 10-second time-out. The flow logs it as unexpectedState, without the
    // backend's own text.
    env.scenario->setStartScript(
        {{NEVPNStatus::disconnected, 1s, platform::ErrorObject{platform::NEVPNErrorDomain, 3, "no engine"}}});
    manager->connect(tunnelConfig("gw-1"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return env.scenario->starts() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return delegate->failures == 1; }));
    EXPECT_EQ(current(), VPNState::disconnected);
    EXPECT_FALSE(manager->isConnecting());
    EXPECT_TRUE(log->containsAt(LogLevel::error,
                                "[VPN][FerrowaveNetworkSDK][VPNStateHandler] Current flow did fail with error: unexpectedState"));
}

// The second disconnect must end at the state check and send no further stop to the backend.
TEST_F(VPNManagerTest, DisconnectWhenDisconnectedDoesNothing) {
    start();
    connectFromScratch();
    manager->disconnect(true);
    ASSERT_TRUE(waitUntil([&] { return env.scenario->stops() == 1; }));
    clock.advance(1s);
    ASSERT_TRUE(waitFor(VPNState::disconnected));
    // The state reaches the delegate and the flow's last line the log on different queues.
    EXPECT_TRUE(waitUntil([&] {
        return log->contains("[VPN][FerrowaveNetworkSDK] Flow: FerrowaveNetworkSDK.DisconnectVPNStateFlow did finish");
    }));
    manager->disconnect(true);
    EXPECT_TRUE(waitUntil([&] { return log->contains("[VPN][FerrowaveNetworkSDK] Is disconnected already"); }));
    // Gives a stop sent by mistake time to arrive before the count is checked.
    platform::RunLoop::runFor(50ms);
    EXPECT_EQ(env.scenario->stops(), 1);
}

// The same failed save takes two routes: through saveConfig it ends in the log and the delegate
// hears nothing, while through setOnDemandRules it also gives one more state, which carries the
// error.
TEST_F(VPNManagerTest, FailuresOfSaveConfigAreOnlyLoggedOthersReachTheState) {
    start();
    const auto before = delegate->states().size();
    env.store->failNext(platform::NEVPNPreferences::Operation::save,
                        std::make_exception_ptr(platform::NEVPNException(platform::NEVPNError::configurationReadWriteFailed, "disk full")));
    manager->saveConfig(tunnelConfig("gw-1"), std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] {
        return log->containsAt(LogLevel::error, "[VPN][FerrowaveNetworkSDK] Failed to save new config with error: disk full");
    }));
    EXPECT_EQ(delegate->states().size(), before);

    // Armed again, because the failure set up above was used by the save of saveConfig.
    env.store->failNext(platform::NEVPNPreferences::Operation::save,
                        std::make_exception_ptr(platform::NEVPNException(platform::NEVPNError::configurationReadWriteFailed, "disk full")));
    manager->setOnDemandRules(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return delegate->states().size() == before + 1; }));
    EXPECT_TRUE(log->contains("[VPN][FerrowaveNetworkSDK] Failed to set on demand rules with error:disk full"));
    // 5 is the code of configurationReadWriteFailed, so the store's error arrives unchanged in the
    // state.
    EXPECT_EQ(delegate->last()->error->code, 5);
    EXPECT_EQ(delegate->failures, 0);  // no flow ran
}

TEST_F(VPNManagerTest, DeleteProfileReportsDisconnectedAndRemovesTheProfile) {
    start();
    connectFromScratch();
    // Read before the deletion, since the profile is looked up by it in the store afterwards.
    auto id = manager->manager()->systemManager()->identifier();
    const auto before = delegate->vpnStates().size();
    manager->deleteProfile();
    ASSERT_TRUE(waitUntil([&] { return log->contains("[VPN][FerrowaveNetworkSDK] Did delete profile"); }));
    // Disconnected is the first report after the connect's own, even though the tunnel is
    // still up; the profile's removal may follow at once with invalid.
    auto states = delegate->vpnStates();
    // Starts at the first report after the count was taken and skips connected, because a late
    // report of the connect may still come in after that count.
    auto first = std::find_if(states.begin() + static_cast<std::ptrdiff_t>(before), states.end(),
                              [](VPNState state) { return state != VPNState::connected; });
    ASSERT_NE(first, states.end());
    EXPECT_EQ(*first, VPNState::disconnected);
    EXPECT_FALSE(env.store->savedProfile(id));
}

#ifndef NDEBUG
// Stands outside the fixture and is built only without NDEBUG, where the handler's check is
// expected to end the process.
TEST(VPNStateHandlerDeathTest, ADelegateThatCallsBackSynchronouslyIsCaught) {
    // This style runs the test binary anew for the child instead of only forking, which matters in
    // a process that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            // The child dies here, so nothing it makes is cleaned up: its store is one that is
            // never written, in a folder that is never made.
            auto store = platform::NEVPNPreferences::make(std::filesystem::temp_directory_path() /
                                                          "velmora-death-test-never-written" / "VPNPreferences.json");
            auto log = std::make_shared<test::LogRecorder>();
            auto profile = platform::NETunnelProviderManager::make(store);
            auto handler = VPNStateHandler::make(profile, test::makeContext(log));
            struct Reentrant : VPNStateHandlerDelegate {
                std::shared_ptr<VPNStateHandler> handler;
                void stateDidChange(VPNState state, const std::optional<platform::ErrorObject>&) override {
                    // Calls the handler from inside its own report, which is the re-entry to be
                    // caught. Limited to connecting, so that the nested report of connected would
                    // not call back again.
                    if (state == VPNState::connecting) handler->handleState(VPNState::connected);
                }
                void flowDidFinish(const std::shared_ptr<VPNStateFlow>&) override {}
                void flowDidFail(const std::shared_ptr<VPNStateFlow>&) override {}
                void flowDidTimeout(const std::shared_ptr<VPNStateFlow>&) override {}
            };
            auto delegate = std::make_shared<Reentrant>();
            delegate->handler = handler;
            handler->setDelegate(delegate);
            handler->handleState(VPNState::connecting);
        },
        "re-entry into VPNStateHandler");
}
#endif
