/*
 * Runs the profile operations of SystemVPNConfiguration against a test store and a scripted
 * tunnel, and checks what ends up saved, started, stopped and reported. Operations are queued
 * through the context's operation group and finish asynchronously, so tests pass callbacks from an
 * Outcome and block on its wait() before reading the store. Failures are injected into the store
 * per kind of operation, and tunnel state changes are driven by a virtual clock. Two tests cover
 * the queue itself: a job holds it until its leave function is called. The last tests cover
 * ordering and how long a queued operation keeps its profile alive.
 */
#include "TestContext.h"
#include "TunnelKit/ProviderConfiguration.h"
#include "TunnelKit/QueuedOperation.h"
#include "TunnelKit/SystemVPNConfiguration.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <mutex>

using namespace tunnelkit;
using namespace std::chrono_literals;
using platform::NEOnDemandRule;
using platform::NEOnDemandRules;
using platform::NEVPNError;
using platform::NEVPNException;
using platform::NEVPNPreferences;
using testsupport::waitUntil;

namespace {

// Both lists are filled so that the saved dictionary has dnsServers and tunnelCidrs entries to
// check. Giving each write its own tag lets a test tell which configuration reached the store.
VPNConfig tunnelConfig(const std::string& tag = "gw-1") {
    VPNConfig config;
    config.name = "Ferrowave Office";
    config.serverIp = "203.0.113.10";
    config.serverPort = 51820;
    config.localIp = "10.6.12.2";
    config.localIpNetmask = "32";
    config.dnsServers = std::vector<std::string>{"10.0.0.53"};
    config.tunnelCidrs = std::vector<std::string>{"10.0.0.0/8"};
    config.username = "member";
    config.serverPublicKey = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
    config.clientPrivateKey = "dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=";
    config.tag = tag;
    return config;
}

// The text comes back as the localizedDescription that Outcome records, so a unique text
// identifies the injected failure.
std::exception_ptr injected(const char* text = "preferences unavailable") {
    return std::make_exception_ptr(NEVPNException(NEVPNError::configurationReadWriteFailed, text));
}

// The outcome of one queued operation: "success" or the failure's text.
class Outcome {
public:
    // Both callbacks capture this, so an Outcome must outlive the operation it was given to. The
    // tests ensure it by calling wait() before the object goes out of scope.
    Success success() {
        return [this] { set("success"); };
    }
    Failure failure() {
        return [this](std::exception_ptr error) { set(platform::ErrorObject::from(error).localizedDescription); };
    }
    std::string wait() {
        EXPECT_TRUE(waitUntil([this] {
            std::lock_guard lock(mutex_);
            return result_.has_value();
        })) << "no callback";
        std::lock_guard lock(mutex_);
        return result_.value_or("<none>");
    }
    int calls() const { return calls_; }

private:
    // A second callback overwrites the result and raises the count, so a test that cares about
    // double reporting has to look at calls() too. The counter is atomic because calls() reads it
    // without the lock.
    void set(std::string value) {
        std::lock_guard lock(mutex_);
        result_ = std::move(value);
        ++calls_;
    }
    std::mutex mutex_;
    std::optional<std::string> result_;
    std::atomic<int> calls_{0};
};

class SystemVPNConfigurationTest : public testing::Test {
protected:
    void SetUp() override {
        profile = platform::NETunnelProviderManager::make(env.store);
        operations = std::make_shared<SystemVPNConfiguration>(context, profile);
    }
    // Reads the stored profile rather than the one in memory, so it shows what was really written.
    // The optional is dereferenced unchecked: call it only once the profile has been saved,
    // normally after create().
    platform::NEVPNProfile saved() { return *env.store->savedProfile(profile->identifier()); }
    // A fatal assertion here leaves just this helper, not the test that called it.
    void create() {
        Outcome created;
        operations->createProfile("com.example.provider", tunnelConfig(), created.success(), created.failure());
        ASSERT_EQ(created.wait(), "success");
    }

    // Member order matters. The clock comes first, so it is destroyed after everything that may
    // use it, and log must precede context, whose initializer reads it.
    platform::VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    std::shared_ptr<test::LogRecorder> log = std::make_shared<test::LogRecorder>();
    SDKContextPtr context = test::makeContext(log);
    std::shared_ptr<platform::NETunnelProviderManager> profile;
    std::shared_ptr<SystemVPNConfiguration> operations;
};

} // namespace

TEST(QueuedOperationTest, AJobKeepsTheQueueUntilItsLastStepLeaves) {
    auto log = std::make_shared<test::LogRecorder>();
    auto context = test::makeContext(log);
    std::function<void()> leaveFirst;
    std::atomic<bool> secondStarted{false};
    std::atomic<bool> firstStarted{false};
    QueuedOperation::submit(context, [&](QueuedOperation::Leave leave) {
        // Storing the leave function keeps the job open after its body has returned, like a step
        // still waiting for an asynchronous reply.
        leaveFirst = leave;
        firstStarted = true;
    });
    QueuedOperation::submit(context, [&](QueuedOperation::Leave leave) {
        secondStarted = true;
        leave();
        leave();  // a second leave is ignored
    });
    ASSERT_TRUE(waitUntil([&] { return firstStarted.load(); }));
    // A real pause, giving the second job time to start wrongly. If the machine is slow the check
    // may miss a mistake, but it cannot fail a correct queue.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(secondStarted);  // the first job still waits on the group
    leaveFirst();
    ASSERT_TRUE(waitUntil([&] { return secondStarted.load(); }));
    // Returns true once the jobs have left the group, so the doubled leave above has not upset its
    // count.
    EXPECT_TRUE(context->operationGroup().wait(20s));
}

// The SDK's group can be replaced while a job's step is out (a new provider brings its own
// queue and group): the job leaves the group it entered, and the next job runs.
TEST(QueuedOperationTest, AJobLeavesTheGroupItEnteredWhenTheSDKsGroupIsReplaced) {
    auto log = std::make_shared<test::LogRecorder>();
    auto context = test::makeContext(log);
    auto current = std::make_shared<platform::DispatchGroup>();
    std::mutex guard;
    // Replaces the context's accessor with one that returns whatever group is current, under a
    // lock because jobs may call it from another thread while the test swaps the group.
    context->operationGroup = [&guard, current] {
        std::lock_guard lock(guard);
        return *current;
    };
    std::function<void()> leaveFirst;
    std::atomic<bool> firstStarted{false}, secondDone{false};
    QueuedOperation::submit(context, [&](QueuedOperation::Leave leave) {
        leaveFirst = leave;
        firstStarted = true;
    });
    ASSERT_TRUE(waitUntil([&] { return firstStarted.load(); }));
    // Taken before the swap, so the test can still wait on the group the first job entered once
    // current holds another.
    auto entered = *current;
    {
        std::lock_guard lock(guard);
        *current = platform::DispatchGroup();
    }
    // Submitted after the swap, while the first job is still open, so it enters the new group. It
    // can run once the first job has left the old one.
    QueuedOperation::submit(context, [&](QueuedOperation::Leave leave) {
        secondDone = true;
        leave();
    });
    leaveFirst();  // threw "leave without enter" on the new group before
    ASSERT_TRUE(waitUntil([&] { return secondDone.load(); }));
    EXPECT_TRUE(entered.wait(20s));
    EXPECT_TRUE(context->operationGroup().wait(20s));
}

TEST_F(SystemVPNConfigurationTest, CreateProfileSavesEnabledWithoutOnDemandAndRereads) {
    auto before = env.store->operationCount();
    create();
    // Polled, so the check does not depend on the re-read having finished by the time success is
    // reported.
    EXPECT_TRUE(waitUntil([&] { return env.store->operationCount() == before + 2; }));  // save, then the re-read
    auto profileSaved = saved();
    EXPECT_TRUE(profileSaved.enabled);
    EXPECT_FALSE(profileSaved.onDemandEnabled);
    EXPECT_EQ(profileSaved.localizedDescription, "Ferrowave Office");
    auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(profileSaved.protocolConfiguration);
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->providerBundleIdentifier, "com.example.provider");
    EXPECT_EQ(ProviderConfiguration::tag(*protocol), "gw-1");
}

// Covers three sources of on-demand rules in connect(): none saved and none given yields a single
// connect rule, saved rules survive when none are given, and given rules replace the saved ones.
TEST_F(SystemVPNConfigurationTest, ConnectOnDemandRulesDefaultKeepOrReplace) {
    create();
    Outcome first;
    operations->connect("com.example.provider", tunnelConfig(), std::nullopt, first.success(), first.failure());
    ASSERT_EQ(first.wait(), "success");
    EXPECT_EQ(saved().onDemandRules, NEOnDemandRules{NEOnDemandRule::connectRule()});
    EXPECT_TRUE(saved().onDemandEnabled);
    EXPECT_EQ(env.scenario->starts(), 1);

    // Rules already saved stay when none are given.
    NEOnDemandRule wifi(NEOnDemandRule::Action::disconnect);
    wifi.ssidMatch = {"Home"};
    Outcome set;
    operations->setOnDemandRules(NEOnDemandRules{wifi}, false, set.success(), set.failure());
    ASSERT_EQ(set.wait(), "success");
    profile->connection()->stopVPNTunnel();
    // The tunnel's status changes with virtual time, so the clock must move before disconnected
    // can be seen. Without this wait the next connect would meet a tunnel still going down.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return profile->connection()->status() == platform::NEVPNStatus::disconnected; }));
    Outcome second;
    operations->connect("com.example.provider", tunnelConfig(), std::nullopt, second.success(), second.failure());
    ASSERT_EQ(second.wait(), "success");
    EXPECT_EQ(saved().onDemandRules, NEOnDemandRules{wifi});

    // Given rules replace them.
    profile->connection()->stopVPNTunnel();
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return profile->connection()->status() == platform::NEVPNStatus::disconnected; }));
    Outcome third;
    operations->connect("com.example.provider", tunnelConfig(), NEOnDemandRules{NEOnDemandRule::disconnectRule()},
                        third.success(), third.failure());
    ASSERT_EQ(third.wait(), "success");
    EXPECT_EQ(saved().onDemandRules, NEOnDemandRules{NEOnDemandRule::disconnectRule()});
}

TEST_F(SystemVPNConfigurationTest, AConnectWhoseStartFailsReportsTheStartErrorAfterSaving) {
    create();
    // Makes the tunnel refuse to start while the store keeps working, which separates a start
    // failure from a save failure.
    env.scenario->setRefusal(platform::ErrorObject{platform::NEVPNErrorDomain, 3, "tunnel refused"});
    Outcome outcome;
    operations->connect("com.example.provider", tunnelConfig("gw-9"), std::nullopt, outcome.success(),
                        outcome.failure());
    EXPECT_EQ(outcome.wait(), "tunnel refused");
    auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(saved().protocolConfiguration);
    EXPECT_EQ(ProviderConfiguration::tag(*protocol), "gw-9");  // the configuration stays saved
    // On-demand also stays enabled, so a refused start undoes nothing that was saved.
    EXPECT_TRUE(saved().onDemandEnabled);
}

// The tunnel starts while the profile is still being written; a write that then fails takes
// the tunnel down again and fails the connect, with the earlier profile kept.
TEST_F(SystemVPNConfigurationTest, AConnectWhoseSaveCannotBeStoredTakesItsTunnelDownAgain) {
    create();
    // A full JSON snapshot, so any changed field in the saved profile shows up, not just the tag.
    const auto before = saved().toJSON();
    // The store's folder becomes a file: the next write fails.
    std::filesystem::remove_all(env.folder);
    std::ofstream(env.folder.string()) << "in the way";
    Outcome outcome;
    operations->connect("com.example.provider", tunnelConfig("gw-9"), std::nullopt, outcome.success(),
                        outcome.failure());
    EXPECT_EQ(outcome.wait(), "The VPN configuration could not be written.");
    // The start had already been made when the write failed, hence one start and one stop. The
    // stop is polled because it may follow the failure callback.
    EXPECT_EQ(env.scenario->starts(), 1);
    EXPECT_TRUE(waitUntil([&] { return env.scenario->stops() == 1; }));
    EXPECT_NE(profile->connection()->status(), platform::NEVPNStatus::connected);
    EXPECT_EQ(saved().toJSON(), before);
    std::filesystem::remove(env.folder);
}

// Fails one store operation at a time and expects that failure's text, exactly one callback and an
// emptied group. All cases share one profile and one queue, so an operation that never left would
// block the cases after it.
TEST_F(SystemVPNConfigurationTest, FailuresOfEachStepEndTheOperation) {
    create();
    struct Case {
        const char* name;
        NEVPNPreferences::Operation failing;
        int skip;  // operations of that kind that succeed first
        std::function<void(Outcome&)> run;
    };
    // The operations load the profile, save it, then load it again. A first load is therefore
    // failed with skip 0 and the re-read with skip 1.
    const std::vector<Case> cases = {
        {"connect load", NEVPNPreferences::Operation::load, 0,
         [&](Outcome& o) { operations->connect("com.example.provider", tunnelConfig(), std::nullopt, o.success(), o.failure()); }},
        {"connect save", NEVPNPreferences::Operation::save, 0,
         [&](Outcome& o) { operations->connect("com.example.provider", tunnelConfig(), std::nullopt, o.success(), o.failure()); }},
        {"connect re-read", NEVPNPreferences::Operation::load, 1,
         [&](Outcome& o) { operations->connect("com.example.provider", tunnelConfig(), std::nullopt, o.success(), o.failure()); }},
        {"saveConfig re-read", NEVPNPreferences::Operation::load, 1,
         [&](Outcome& o) { operations->saveConfig("com.example.provider", tunnelConfig(), std::nullopt, true, o.success(), o.failure()); }},
        {"deletePassword save", NEVPNPreferences::Operation::save, 0,
         [&](Outcome& o) { operations->deletePassword(o.success(), o.failure()); }},
        {"disconnect save", NEVPNPreferences::Operation::save, 0,
         [&](Outcome& o) { operations->disconnect(true, o.success(), o.failure()); }},
        {"deleteProfile removal", NEVPNPreferences::Operation::remove, 0,
         [&](Outcome& o) { operations->deleteProfile(o.success(), o.failure()); }},
    };
    for (const auto& c : cases) {
        // A null error stands for an operation that succeeds, and queued outcomes are used in
        // order. For "connect re-read" the first load takes the null entry and the second takes
        // the error.
        for (int i = 0; i < c.skip; ++i) env.store->failNext(c.failing, nullptr);
        // The case name doubles as the error text, so the comparison below shows that this very
        // injection caused the failure and not some other error.
        env.store->failNext(c.failing, injected(c.name));
        Outcome outcome;
        c.run(outcome);
        EXPECT_EQ(outcome.wait(), c.name) << c.name;
        EXPECT_EQ(outcome.calls(), 1) << c.name;
        EXPECT_TRUE(context->operationGroup().wait(20s)) << c.name;
    }
    // In the three connect cases the injected error ends the operation before the tunnel is
    // started. This differs from a write that is accepted and then cannot be stored, where the
    // tunnel has already started.
    EXPECT_EQ(env.scenario->starts(), 0);
}

TEST_F(SystemVPNConfigurationTest, SaveConfigAndOnDemandRulesSetExactlyWhatIsGiven) {
    create();
    Outcome first;
    operations->saveConfig("com.example.provider", tunnelConfig(), NEOnDemandRules{NEOnDemandRule::connectRule()}, true,
                           first.success(), first.failure());
    ASSERT_EQ(first.wait(), "success");
    EXPECT_TRUE(saved().onDemandEnabled);
    EXPECT_EQ(saved().onDemandRules->size(), 1u);

    // Disable the profile behind the SDK's back: a false flag must leave `enabled` as loaded.
    auto raw = saved();
    raw.enabled = false;
    std::atomic<bool> written{false};
    // Writes straight to the store, bypassing the operation queue, so the test must wait for the
    // callback before queuing the next operation.
    env.store->save(raw, [&](std::exception_ptr) { written = true; });
    ASSERT_TRUE(waitUntil([&] { return written.load(); }));

    Outcome second;
    operations->saveConfig("com.example.provider", tunnelConfig(), std::nullopt, false, second.success(),
                           second.failure());
    ASSERT_EQ(second.wait(), "success");
    // Passing no rules to saveConfig() clears the saved ones, unlike connect(), which keeps them.
    EXPECT_FALSE(saved().onDemandRules);
    EXPECT_FALSE(saved().onDemandEnabled);
    EXPECT_FALSE(saved().enabled);

    Outcome third;
    operations->setOnDemandRules(std::nullopt, false, third.success(), third.failure());
    ASSERT_EQ(third.wait(), "success");
    EXPECT_FALSE(saved().onDemandRules);
    EXPECT_FALSE(saved().enabled);
    Outcome fourth;
    // A true flag enables the profile as well as on-demand, undoing the disabled state that the
    // two calls with false left alone.
    operations->setOnDemandRules(NEOnDemandRules{NEOnDemandRule::connectRule()}, true, fourth.success(),
                                 fourth.failure());
    ASSERT_EQ(fourth.wait(), "success");
    EXPECT_TRUE(saved().enabled);
    EXPECT_TRUE(saved().onDemandEnabled);
}

TEST_F(SystemVPNConfigurationTest, DisconnectStopsAndSavesOnDemandAsAsked) {
    create();
    Outcome connected;
    operations->connect("com.example.provider", tunnelConfig(), std::nullopt, connected.success(), connected.failure());
    ASSERT_EQ(connected.wait(), "success");
    // Success from connect() does not mean the tunnel is up. It reaches connected after virtual
    // time has passed, so the test waits for that before disconnecting.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return profile->connection()->status() == platform::NEVPNStatus::connected; }));

    Outcome keep;
    // With false the tunnel is stopped but the saved on-demand setting is left as it was.
    operations->disconnect(false, keep.success(), keep.failure());
    ASSERT_EQ(keep.wait(), "success");
    EXPECT_EQ(env.scenario->stops(), 1);
    EXPECT_TRUE(saved().onDemandEnabled);

    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return profile->connection()->status() == platform::NEVPNStatus::disconnected; }));
    Outcome again;
    operations->connect("com.example.provider", tunnelConfig(), std::nullopt, again.success(), again.failure());
    ASSERT_EQ(again.wait(), "success");
    Outcome off;
    // The clock has not been advanced since the second connect, so this stop is asked for without
    // waiting for connected. It must still be counted, bringing the total to 2.
    operations->disconnect(true, off.success(), off.failure());
    ASSERT_EQ(off.wait(), "success");
    EXPECT_FALSE(saved().onDemandEnabled);
    EXPECT_EQ(env.scenario->stops(), 2);
}

TEST_F(SystemVPNConfigurationTest, IsProfileSetAnswersEvenWhenTheLoadFails) {
    std::optional<bool> answer;
    std::mutex mutex;
    // Clears the previous answer first, so the wait cannot be satisfied by an earlier call. The
    // inner scope releases the mutex before the query, whose callback needs it.
    auto ask = [&] {
        {
            std::lock_guard lock(mutex);
            answer.reset();
        }
        operations->isProfileSet([&](bool set) {
            std::lock_guard lock(mutex);
            answer = set;
        });
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return answer.has_value();
        }));
        std::lock_guard lock(mutex);
        return answer.value_or(false);
    };
    EXPECT_FALSE(ask());  // a new profile has no protocol
    create();
    EXPECT_TRUE(ask());
    env.store->failNext(NEVPNPreferences::Operation::load, injected());
    // The load error is not reported to the caller; the profile loaded or saved earlier still has
    // its protocol, so the answer stays true.
    EXPECT_TRUE(ask());  // answered from memory
}

// Removes a single dictionary entry and keeps the others, so the tag can still be read afterwards.
TEST_F(SystemVPNConfigurationTest, DeletePasswordRemovesOnlyTheTunnelDocument) {
    create();
    Outcome outcome;
    operations->deletePassword(outcome.success(), outcome.failure());
    ASSERT_EQ(outcome.wait(), "success");
    auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(saved().protocolConfiguration);
    ASSERT_TRUE(protocol && protocol->providerConfiguration);
    const auto& dictionary = *protocol->providerConfiguration;
    EXPECT_EQ(dictionary.count("configFileData"), 0u);
    EXPECT_EQ(dictionary.count("tag"), 1u);
    EXPECT_EQ(dictionary.count("dnsServers"), 1u);
    EXPECT_EQ(dictionary.count("tunnelCidrs"), 1u);
    EXPECT_EQ(ProviderConfiguration::tag(*protocol), "gw-1");
    // Also the file no longer holds the key.
    std::ifstream in(env.store->file());
    // Reads the raw file instead of going through the store, so a leftover entry would be found
    // wherever it sat in the file.
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents.find("configFileData"), std::string::npos);

    // A profile without a provider configuration is saved unchanged.
    protocol->providerConfiguration.reset();
    Outcome rewritten;
    operations->saveConfig("com.example.provider", tunnelConfig(), std::nullopt, false, rewritten.success(),
                           rewritten.failure());
    ASSERT_EQ(rewritten.wait(), "success");
    Outcome none;
    operations->deletePassword(none.success(), none.failure());
    EXPECT_EQ(none.wait(), "success");
}

// An error while saving the cleared profile is swallowed and the removal still goes ahead. An
// error in the removal itself is reported, as the "deleteProfile removal" case checks.
TEST_F(SystemVPNConfigurationTest, DeleteProfileGoesOnWhenSavingTheClearedProfileFails) {
    create();
    env.store->failNext(NEVPNPreferences::Operation::save, injected());
    Outcome outcome;
    operations->deleteProfile(outcome.success(), outcome.failure());
    EXPECT_EQ(outcome.wait(), "success");
    EXPECT_FALSE(env.store->savedProfile(profile->identifier()));
    // The in-memory protocol is cleared too, even though the save that should have recorded this
    // failed.
    EXPECT_FALSE(profile->protocolConfiguration());
}

TEST_F(SystemVPNConfigurationTest, OperationsRunInOrderAndWithoutCallbacks) {
    create();
    std::vector<std::string> order;
    std::mutex mutex;
    // The name is captured by value because the parameter is gone when the callback runs; order
    // and mutex are captured by reference and live to the end of the test.
    auto note = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    // Null callbacks are allowed for both outcomes, and the operation must still run and give way
    // to the next one.
    operations->saveConfig("com.example.provider", tunnelConfig("a"), std::nullopt, false, nullptr, nullptr);
    operations->setOnDemandRules(std::nullopt, false, note("rules"), nullptr);
    operations->saveConfig("com.example.provider", tunnelConfig("b"), std::nullopt, false, note("save b"), nullptr);
    operations->deletePassword(note("password"), nullptr);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        // Four operations are queued but the first has no callback, so three names are expected.
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"rules", "save b", "password"}));
    auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(saved().protocolConfiguration);
    // Tag "b" shows that the later save won over "a", and that deleting the password afterwards
    // left the tag in place.
    EXPECT_EQ(ProviderConfiguration::tag(*protocol), "b");
}

// A reload replaces the SDK's profile object while operations queued on the old one are
// still to run: they finish on the profile they were queued for, then let it go.
TEST_F(SystemVPNConfigurationTest, AQueuedOperationKeepsItsProfileUntilItsLastStep) {
    Outcome outcome;
    auto weakProfile = std::weak_ptr<platform::NETunnelProviderManager>(profile);
    // Copied now because the profile pointer is reset below. For the same reason saved() cannot be
    // used later in this test, and the store is queried by this identifier.
    const auto identifier = profile->identifier();
    auto replaced = std::make_shared<SystemVPNConfiguration>(context, profile);
    // With the fixture's two references gone, the replacement object and the work queued through
    // it are what keep the profile alive.
    operations.reset();
    profile.reset();
    replaced->saveConfig("com.example.provider", tunnelConfig("kept"), std::nullopt, false, outcome.success(),
                         outcome.failure());
    // Dropped before waiting for the outcome, so the operation may still be under way and must
    // hold the profile on its own.
    replaced.reset();
    EXPECT_EQ(outcome.wait(), "success");
    EXPECT_TRUE(context->operationGroup().wait(20s));
    // The last step's closures go just after the operation leaves its frame.
    EXPECT_TRUE(waitUntil([&] { return weakProfile.expired(); })) << "the finished operation still holds the profile";
    auto stored = env.store->savedProfile(identifier);
    ASSERT_TRUE(stored);
    auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(stored->protocolConfiguration);
    ASSERT_TRUE(protocol);
    EXPECT_EQ(ProviderConfiguration::tag(*protocol), "kept");
}
