/*
 * Exercises the path of a VPN profile from a manager through the preferences store and its JSON
 * file to a connection and its backend. Managers hand snapshots to the store, which answers on
 * threads of its own, so answer() and Handover bring each result back to the test's thread. A
 * connection starts from the saved profile, which is why the tests save after every change before
 * they start it. In the connection tests a scripted scenario plays the backend, mostly under a
 * virtual clock that moves when the test advances it. The last tests cover the message channel to
 * a provider program and the rule for which programs may be run.
 */
#include "platform/concurrency/DispatchGroup.h"
#include "platform/tunnels/NEIKEv2Backend.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NEProviderChannel.h"
#include "platform/tunnels/NETunnelProviderManager.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/tunnels/NEVPNManager.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"
#include "platform/tunnels/NETunnelServiceClient.h"
#include "platform/tunnels/NETunnelServiceError.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// The three configuration entries hold different value types (bytes, a string, a list of strings),
// so a round trip through the file has to keep each type. The secret's characters are stored as
// they stand, without decoding.
std::shared_ptr<NETunnelProviderProtocol> providerProtocol(const std::string& secret = "c2VjcmV0") {
    auto protocol = std::make_shared<NETunnelProviderProtocol>();
    protocol->providerBundleIdentifier = "com.example.provider";
    protocol->serverAddress = "198.51.100.7";
    NEProviderConfiguration configuration;
    configuration["configFileData"] = NEProviderData(secret.begin(), secret.end());
    configuration["tag"] = std::string("gw-1");
    configuration["dnsServers"] = std::vector<std::string>{"10.0.0.1"};
    protocol->providerConfiguration = configuration;
    return protocol;
}

// Waits for one answer of the store and returns it.
template <typename Call>
std::exception_ptr answer(Call call) {
    std::mutex mutex;
    // The outer optional tells "no answer yet" from "answered without an error", which is a null
    // exception_ptr.
    std::optional<std::exception_ptr> result;
    call([&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        result = error;
    });
    // The lock is taken anew for each poll, so the callback can get in between two checks.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return result.has_value();
    }));
    std::lock_guard lock(mutex);
    // Null means success to the callers. If no answer came, null is returned as well, but the
    // expectation above has already failed the test.
    return result.value_or(nullptr);
}

// A value one of the store's threads hands over, waited for on the test's thread.
template <typename T>
class Handover {
public:
    // A later value replaces an earlier one; there is no queue.
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // The value, or nothing when none came in time.
    std::optional<T> wait() {
        if (!waitUntil([&] {
                std::lock_guard lock(mutex_);
                return value_.has_value();
            }))
            return std::nullopt;
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

// Records the statuses posted for one connection, in order.
class StatusRecorder {
public:
    // Observers hear the notifications of every connection, so the callback keeps those whose
    // object is this very connection. It holds a shared pointer to it, so the connection lives at
    // least as long as the callback.
    explicit StatusRecorder(std::shared_ptr<NEVPNConnection> connection) {
        token_ = NotificationCenter::defaultCenter().addObserver(
            NEVPNStatusDidChangeNotification, [this, connection](const Notification& n) {
                auto object = n.objectAs<std::shared_ptr<NEVPNConnection>>();
                if (!object || *object != connection) return;
                std::lock_guard lock(mutex_);
                // The status comes from the notification and not from the connection, which may
                // have moved on by the time the observer runs.
                statuses_.push_back(*n.userInfo->get<NEVPNStatus>("status"));
            });
    }
    std::vector<NEVPNStatus> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<NEVPNStatus> statuses_;
    // Declared last and so destroyed first, while the mutex and the list its callback uses still
    // exist.
    ObserverToken token_;
};

} // namespace

TEST(NEVPNPreferencesTest, ProfilesPersistInAFileOnlyTheOwnerCanRead) {
    testsupport::VPNTestStore env;
    auto manager = NETunnelProviderManager::make(env.store);
    manager->setLocalizedDescription("Ferrowave");
    manager->setProtocolConfiguration(providerProtocol());
    manager->setEnabled(true);
    manager->setOnDemandRules(NEOnDemandRules{NEOnDemandRule::connectRule()});
    ASSERT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);

    struct stat info {};
    ASSERT_EQ(::stat(env.store->file().c_str(), &info), 0);
    // The mask strips the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second store over the same file sees the same profile, dictionary values intact.
    auto reopened = NEVPNPreferences::make(env.store->file());
    Handover<std::optional<NETunnelProviderManager::Managers>> answered;
    NETunnelProviderManager::loadAllFromPreferences(
        [&](std::optional<NETunnelProviderManager::Managers> managers, std::exception_ptr) { answered.set(managers); },
        reopened);
    // Two kinds of nothing fold into one here: no answer in time (the outer optional) and an
    // answer without managers (the inner one). Either fails the check on the next line.
    const auto loaded = answered.wait().value_or(std::nullopt);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 1u);
    auto copy = loaded->front();
    EXPECT_EQ(copy->identifier(), manager->identifier());
    EXPECT_EQ(copy->localizedDescription(), "Ferrowave");
    EXPECT_TRUE(copy->isEnabled());
    ASSERT_TRUE(copy->onDemandRules());
    EXPECT_EQ(copy->onDemandRules()->front().action, NEOnDemandRule::Action::connect);
    auto protocol = std::dynamic_pointer_cast<NETunnelProviderProtocol>(copy->protocolConfiguration());
    ASSERT_TRUE(protocol);
    // Compares with a freshly built configuration, so a value that changed its type on the way
    // through JSON would show.
    EXPECT_EQ(protocol->providerConfiguration, providerProtocol()->providerConfiguration);
}

// A save that changes nothing leaves the file alone (no write, no sync on a connect's way);
// a change, or a file that changed on disk behind the store, is written.
TEST(NEVPNPreferencesTest, OnlyASaveThatChangesTheFileWritesIt) {
    testsupport::VPNTestStore env;
    auto manager = NETunnelProviderManager::make(env.store);
    manager->setLocalizedDescription("Ferrowave");
    manager->setProtocolConfiguration(providerProtocol());
    ASSERT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);
    // Tells a replaced file from an untouched one: a new file put in place of the old has another
    // inode number, even when the content is the same. A missing file counts as 0.
    auto inode = [&] {
        struct stat info {};
        return ::stat(env.store->file().c_str(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    auto read = [&] {
        std::ifstream in(env.store->file());
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* name;
        std::function<void()> before;   // what happens before the save
        bool rewritten;                 // the file is replaced by the save
        const char* description;        // the description the file holds afterwards
    };
    // The cases run in order on one manager and one file, and each builds on the one before:
    // "unchanged again" expects "Other" because the previous case saved it.
    const std::vector<Case> cases = {
        {"unchanged", [] {}, false, "Ferrowave"},
        {"description changed", [&] { manager->setLocalizedDescription("Other"); }, true, "Other"},
        {"unchanged again", [] {}, false, "Other"},
        {"file removed behind the store", [&] { std::filesystem::remove(env.store->file()); }, true, "Other"},
        {"file replaced behind the store",
         [&] {
             std::ofstream(env.store->file(), std::ios::trunc) << "{\"profiles\": []}";
         },
         true, "Other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        // Taken after the case's own change, so the comparison sees the save alone. For the
        // removed file this is 0, and any file the save creates differs from it.
        const auto before = inode();
        ASSERT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);
        EXPECT_EQ(before != inode(), c.rewritten);
        // The quotes make the search match a whole JSON string and not part of a longer one.
        EXPECT_NE(read().find(std::string("\"") + c.description + "\""), std::string::npos);
    }

    // A store that read the file knows what it holds: saving the same profile writes nothing.
    auto reopened = NEVPNPreferences::make(env.store->file());
    const auto before = inode();
    // No load is asked for first: savedProfile() must already find the profile, so the store has
    // read the file by the time make() returns.
    ASSERT_EQ(answer([&](auto done) { reopened->save(*reopened->savedProfile(manager->identifier()), done); }), nullptr);
    EXPECT_EQ(inode(), before);
}

// A save counts at once for the store's readers (a connect starts while the file is still
// being written); a write that fails answers with the error and puts the previous profile
// back, or takes a new one out again.
TEST(NEVPNPreferencesTest, ASaveCountsAtOnceAndAFailedWritePutsThePreviousProfileBack) {
    testsupport::VPNTestStore env;
    // No step of this test creates the subfolder, so the first save has to.
    const auto folder = env.folder / "sub";
    auto store = NEVPNPreferences::make(folder / "VPNPreferences.json");
    auto manager = NEVPNManager::make(store, "one", NEVPNProfile::Type::tunnelProvider);
    manager->setLocalizedDescription("One");
    manager->setProtocolConfiguration(providerProtocol());
    ASSERT_EQ(answer([&](auto done) { ASSERT_TRUE(store->save(manager->snapshot(), done)); }), nullptr);

    manager->setLocalizedDescription("Two");
    std::atomic<bool> answered{false};
    ASSERT_TRUE(store->save(manager->snapshot(), [&](std::exception_ptr) { answered = true; }));
    // Read without waiting for the answer: the new description must show as soon as save()
    // returns, whether or not the file is written yet.
    EXPECT_EQ(store->savedProfile("one")->localizedDescription, "Two");
    // The write has to be over before the folder is taken away below, or the save of "Two" could
    // fail as well and the expected state would be another.
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }));

    // The folder becomes a file: no write can succeed any more.
    std::filesystem::remove_all(folder);
    std::ofstream(folder.string()) << "in the way";
    manager->setLocalizedDescription("Three");
    // While this save is pending the store may show "Three". Once the write fails it must return
    // to "Two", the last profile that reached the disk, and not to "One".
    auto error = answer([&](auto done) { store->save(manager->snapshot(), done); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(ErrorObject::from(error).code, static_cast<long>(NEVPNError::configurationReadWriteFailed));
    EXPECT_EQ(store->savedProfile("one")->localizedDescription, "Two");

    auto other = NEVPNManager::make(store, "other", NEVPNProfile::Type::tunnelProvider);
    other->setProtocolConfiguration(providerProtocol());
    // This profile had no earlier version, so undoing its failed save means that it is gone again.
    EXPECT_NE(answer([&](auto done) { store->save(other->snapshot(), done); }), nullptr);
    EXPECT_FALSE(store->savedProfile("other"));
    // A removal that cannot be written is undone too: the profile stays in the store.
    EXPECT_NE(answer([&](auto done) { store->remove("one", done); }), nullptr);
    EXPECT_TRUE(store->savedProfile("one"));
}

// A service store whose service cannot be reached refuses the save before the caller goes
// on: a start asked for next must not run behind a save that never left.
TEST(NEVPNPreferencesTest, AServiceStoreWithoutItsServiceRefusesTheSaveAtOnce) {
    testsupport::VPNTestStore env;
    auto store = NEVPNPreferences::makeForService(NETunnelServiceClient::make(env.folder / "no-service.sock"));
    auto manager = NETunnelProviderManager::make(store);
    manager->setProtocolConfiguration(providerProtocol());
    // Starts as true, so that the false expected below can only come from save().
    bool counted = true;
    // The refusal is told twice: save() returns false at once, for a caller about to start the
    // tunnel, and the callback gets the error.
    auto error = answer([&](auto done) { counted = store->save(manager->snapshot(), done); });
    EXPECT_FALSE(counted);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(ErrorObject::from(error).code, static_cast<long>(NETunnelServiceError::unreachable));
    EXPECT_FALSE(store->savedProfile(manager->identifier()));
}

TEST(NEVPNPreferencesTest, AnswersArriveOnAPrivateThreadNeverOnTheCallersQueue) {
    testsupport::VPNTestStore env;
    auto manager = NETunnelProviderManager::make(env.store);
    manager->setProtocolConfiguration(providerProtocol());
    auto caller = DispatchQueue::makeSerial("caller");
    std::atomic<int> answered{0};
    std::atomic<bool> onCaller{false};
    // If the answers were queued on the caller's own queue, they could not run while this block
    // waits there, and the group would time out.
    caller->async([&] {
        // The caller blocks its own queue until every answer has come, as the operation frame does.
        DispatchGroup group;
        // All three entries are made before the first request, so an early answer cannot bring the
        // group to zero while others are still to come.
        for (int i = 0; i < 3; ++i) group.enter();
        // The errors are ignored on purpose: what counts is that each request answers, and on
        // which thread.
        auto done = [&](std::exception_ptr) {
            if (caller->isCurrent()) onCaller = true;
            ++answered;
            group.leave();
        };
        manager->saveToPreferences(done);
        manager->loadFromPreferences(done);
        manager->removeFromPreferences(done);
        EXPECT_TRUE(group.wait(5000ms));
    });
    ASSERT_TRUE(waitUntil([&] { return answered == 3; }));
    EXPECT_FALSE(onCaller);
}

TEST(NEVPNPreferencesTest, RefusesProfilesThatCannotRunAndReportsInjectedFailures) {
    testsupport::VPNTestStore env;
    auto manager = NETunnelProviderManager::make(env.store);
    // The manager has no protocol configuration at all yet, so the save is refused as invalid.
    auto refused = answer([&](auto done) { manager->saveToPreferences(done); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(ErrorObject::from(refused).code, static_cast<long>(NEVPNError::configurationInvalid));

    auto anonymous = std::make_shared<NETunnelProviderProtocol>();  // no provider named
    manager->setProtocolConfiguration(anonymous);
    EXPECT_TRUE(answer([&](auto done) { manager->saveToPreferences(done); }));

    manager->setProtocolConfiguration(providerProtocol());
    // The injected failure is used up by one save. The first save below reports "disk full" and
    // leaves nothing in the store, and the same save repeated goes through.
    env.store->failNext(NEVPNPreferences::Operation::save,
                        std::make_exception_ptr(NEVPNException(NEVPNError::configurationReadWriteFailed, "disk full")));
    auto injected = answer([&](auto done) { manager->saveToPreferences(done); });
    EXPECT_EQ(ErrorObject::from(injected).localizedDescription, "disk full");
    EXPECT_FALSE(env.store->savedProfile(manager->identifier()));
    EXPECT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);
    EXPECT_TRUE(env.store->savedProfile(manager->identifier()));
    // Removing a profile that is not saved fails.
    auto other = NETunnelProviderManager::make(env.store);
    // This manager has an identifier of its own that was never saved, so there is nothing to
    // remove.
    EXPECT_TRUE(answer([&](auto done) { other->removeFromPreferences(done); }));
}

TEST(NEVPNPreferencesTest, ADamagedFileIsSetAsideAndTheStoreStartsEmpty) {
    testsupport::VPNTestStore env;
    const auto file = env.folder / "damaged.json";
    std::ofstream(file) << "{ not json";
    auto store = NEVPNPreferences::make(file);
    // Checked right after make(), so the damaged file must be renamed while the store is being
    // made and not at the first load.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
    // Passes the count on instead of the list, so that an empty store (0) and an answer that never
    // came (no value) stay apart.
    Handover<size_t> answered;
    store->loadAll(std::nullopt, [&](std::vector<NEVPNProfile> profiles, std::exception_ptr) { answered.set(profiles.size()); });
    const std::optional<size_t> count = answered.wait();
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count, 0u);
}

TEST(NEVPNConnectionTest, StatusFollowsTheBackendAndIsPostedInOrder) {
    // Set up before the store and the connection and destroyed after them, so both live entirely
    // under virtual time.
    VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    auto manager = NETunnelProviderManager::make(env.store);
    auto connection = manager->connection();
    StatusRecorder recorder(connection);
    EXPECT_EQ(connection->status(), NEVPNStatus::invalid);  // not saved yet

    manager->setProtocolConfiguration(providerProtocol());
    manager->setEnabled(true);
    ASSERT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);
    EXPECT_EQ(connection->status(), NEVPNStatus::disconnected);

    connection->startVPNTunnel();
    // The status changes inside the call, before any time passes; the connected date stays empty
    // until the tunnel is really up.
    EXPECT_EQ(connection->status(), NEVPNStatus::connecting);
    EXPECT_FALSE(connection->connectedDate());
    // The scripted backend finishes connecting within this second of virtual time. The wait on the
    // next line runs in real time, for the report to reach the connection.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return connection->status() == NEVPNStatus::connected; }));
    ASSERT_TRUE(connection->connectedDate());
    // An exact comparison works because virtual time stands still between two advances.
    EXPECT_EQ(*connection->connectedDate(), clock.clock().now());
    EXPECT_EQ(env.scenario->lastStartedProfile()->identifier, manager->identifier());

    connection->stopVPNTunnel();
    EXPECT_EQ(connection->status(), NEVPNStatus::disconnecting);
    clock.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return connection->status() == NEVPNStatus::disconnected; }));
    // A stop that was asked for is no failure, so no error is kept.
    EXPECT_FALSE(connection->lastDisconnectError());

    ASSERT_EQ(answer([&](auto done) { manager->removeFromPreferences(done); }), nullptr);
    EXPECT_EQ(connection->status(), NEVPNStatus::invalid);
    // The recorder was listening from the start, yet the list begins with connecting: the move
    // from invalid to disconnected at the first save is not posted, while the move back to invalid
    // at the removal is.
    EXPECT_EQ(recorder.statuses(),
              (std::vector<NEVPNStatus>{NEVPNStatus::connecting, NEVPNStatus::connected,
                                        NEVPNStatus::disconnecting, NEVPNStatus::disconnected, NEVPNStatus::invalid}));
}

TEST(NEVPNConnectionTest, ARefusedStartThrowsAndAnnouncesNothing) {
    testsupport::VPNTestStore env;
    auto manager = NETunnelProviderManager::make(env.store);
    auto connection = manager->connection();
    EXPECT_THROW(connection->startVPNTunnel(), NEVPNException);  // not saved

    manager->setProtocolConfiguration(providerProtocol());
    ASSERT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);
    try {
        // The profile is saved but was never enabled, so the start fails with
        // configurationDisabled instead of the earlier "not saved" refusal.
        connection->startVPNTunnel();
        FAIL() << "a disabled profile started";
    } catch (const NEVPNException& e) {
        EXPECT_EQ(e.error(), NEVPNError::configurationDisabled);
    }
    manager->setEnabled(true);
    // Enabling the manager is not enough by itself: the start goes by the saved profile, so the
    // change has to be saved first.
    ASSERT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);
    // From here the refusal comes from the backend and no longer from the store's checks. It must
    // reach the caller as an exception too, leaving the status at disconnected.
    env.scenario->setRefusal(ErrorObject{NEVPNErrorDomain, 3, "no route"});
    EXPECT_THROW(connection->startVPNTunnel(), NEVPNException);
    EXPECT_EQ(connection->status(), NEVPNStatus::disconnected);
    // Covers the attempts together: none of them counted as a started tunnel.
    EXPECT_EQ(env.scenario->starts(), 0);
}

TEST(NEVPNConnectionTest, ATunnelThatDropsReportsWhy) {
    VirtualClock::Scope clock;
    testsupport::VPNTestStore env;
    auto manager = NETunnelProviderManager::make(env.store);
    manager->setProtocolConfiguration(providerProtocol());
    manager->setEnabled(true);
    ASSERT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);
    auto connection = manager->connection();
    connection->startVPNTunnel();
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return connection->status() == NEVPNStatus::connected; }));
    // The backend reports the drop by itself, without a stop. The status is read on the next line
    // without waiting, so the report must be handled before report() returns.
    env.scenario->report(NEVPNStatus::disconnected, ErrorObject{NEVPNErrorDomain, 3, "peer went away"});
    EXPECT_EQ(connection->status(), NEVPNStatus::disconnected);
    ASSERT_TRUE(connection->lastDisconnectError());
    EXPECT_EQ(connection->lastDisconnectError()->localizedDescription, "peer went away");
}

TEST(NEIKEv2BackendTest, IKEv2ProfilesSaveAndLoadAndIncompleteOnesDoNotStart) {
    testsupport::VPNTestStore env;
    // Replaces the scripted backend with the factory used outside tests, so the real IKEv2 checks
    // decide what may be saved and started.
    env.store->setBackendFactory(NEVPNPreferences::defaultBackendFactory());
    auto manager = NEVPNManager::make(env.store, "personal-vpn", NEVPNProfile::Type::personal);
    auto protocol = std::make_shared<NEVPNProtocolIKEv2>();
    // Nothing here stores a keychain entry for these bytes, and the save below still succeeds:
    // saving keeps the reference as it is and does not need it to resolve.
    protocol->passwordReference = std::vector<uint8_t>{1, 2, 3};
    protocol->IKESecurityAssociationParameters.diffieHellmanGroup = NEVPNIKEv2DiffieHellmanGroup::group15;
    manager->setEnabled(true);
    // A server that names no single gateway is refused at the save, before any start.
    for (const char* server : {"::", "0.0.0.0", "10.0.0.1-10.0.0.9", "224.0.0.5", "255.255.255.255"}) {
        protocol->serverAddress = server;
        manager->setProtocolConfiguration(protocol);
        auto refused = answer([&](auto done) { manager->saveToPreferences(done); });
        ASSERT_TRUE(refused) << server;
        EXPECT_EQ(ErrorObject::from(refused).code, static_cast<long>(NEVPNError::configurationInvalid)) << server;
        EXPECT_FALSE(env.store->savedProfile(manager->identifier())) << server;
    }
    protocol->serverAddress = "198.51.100.9";
    manager->setProtocolConfiguration(protocol);
    // The profile still has no user name. That does not stop it from being saved, only from being
    // started, so an incomplete profile can be stored and completed later.
    ASSERT_EQ(answer([&](auto done) { manager->saveToPreferences(done); }), nullptr);

    // A second manager with the same identifier takes its state from the store, so the comparisons
    // below look at loaded values and not at the objects set above.
    auto again = NEVPNManager::make(env.store, "personal-vpn", NEVPNProfile::Type::personal);
    ASSERT_EQ(answer([&](auto done) { again->loadFromPreferences(done); }), nullptr);
    auto loaded = std::dynamic_pointer_cast<NEVPNProtocolIKEv2>(again->protocolConfiguration());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->passwordReference, protocol->passwordReference);
    EXPECT_EQ(loaded->IKESecurityAssociationParameters, protocol->IKESecurityAssociationParameters);

    // Both the user name and a usable password reference are missing; the message shows that the
    // user name is checked first.
    try {
        again->connection()->startVPNTunnel();
        FAIL() << "an IKEv2 profile without a user name started";
    } catch (const NEVPNException& e) {
        EXPECT_STREQ(e.what(), "The IKEv2 profile has no user name");
        EXPECT_EQ(e.error(), NEVPNError::configurationInvalid);
    }
    EXPECT_EQ(again->connection()->status(), NEVPNStatus::disconnected);
}

TEST(NEProviderChannelTest, CarriesFramedMessagesAndRefusesOversizedOnes) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    NEProviderChannel a(fds[0]);
    NEProviderChannel b(fds[1]);
    ASSERT_TRUE(a.send({{"command", "startTunnel"}, {"n", 1}}));
    auto got = b.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["command"], "startTunnel");
    // A header announcing more than the limit ends the stream for the reader.
    const unsigned char header[4] = {0x7f, 0xff, 0xff, 0xff};
    // Written straight to the descriptor, past a.send(), which frames its messages itself and so
    // would not produce such a header.
    ASSERT_EQ(::send(fds[0], header, 4, 0), 4);
    // No body follows and the other end is still open, so the reader must give up on the length
    // alone; waiting for the announced bytes would block the test.
    EXPECT_FALSE(b.receive());
    a.shutdown();
    EXPECT_FALSE(b.receive());
}

TEST(NEPacketTunnelBackendTest, RunsOnlyProgramsNamedByAPlainBundleIdentifier) {
    // The bad names cover an empty one, a leading dot, path separators, an empty part between two
    // dots and a space.
    for (const char* bad : {"", ".hidden", "../../bin/sh", "a/b", "com..x", "com.x y"}) {
        EXPECT_FALSE(NEPacketTunnelBackend::isValidBundleIdentifier(bad)) << bad;
    }
    EXPECT_TRUE(NEPacketTunnelBackend::isValidBundleIdentifier("com.velmora.macos.sideload.ferrowaveTunnelProvider"));

    NEVPNProfile profile;
    profile.protocolConfiguration = providerProtocol();
    std::optional<std::string> asked;
    // The resolver turns an identifier into a program path. This one notes what it was asked and
    // finds nothing, as if the provider were not installed.
    NEPacketTunnelBackend missing([&](const std::string& id) -> std::optional<std::filesystem::path> {
        asked = id;
        return std::nullopt;
    });
    EXPECT_THROW(missing.check(profile), NEVPNException);
    EXPECT_EQ(asked, "com.example.provider");

    // clone() returns the base protocol type, hence the cast before the provider's identifier can
    // be changed.
    auto traversal = std::dynamic_pointer_cast<NETunnelProviderProtocol>(providerProtocol()->clone());
    traversal->providerBundleIdentifier = "../evil";
    profile.protocolConfiguration = traversal;
    // Clears the identifier noted by the check above, so that a value found afterwards could only
    // come from the next check.
    asked.reset();
    // Both checks throw, but for different reasons: the first after a lookup that found nothing,
    // this one on the name itself, before the resolver is asked.
    EXPECT_THROW(missing.check(profile), NEVPNException);
    EXPECT_FALSE(asked);  // never looked up
}
