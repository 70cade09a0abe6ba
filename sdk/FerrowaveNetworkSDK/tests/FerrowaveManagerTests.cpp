/*
 * Tests the facade from the mapping of single core records, through observer notifications and
 * settings, up to a whole connect that runs a provider program. Facades come from makeFacade(),
 * each over its own core, while Observer and Logger record what reaches them. Status changes are
 * delivered on the main queue, so a test has to drain that queue before it counts them. The SDK
 * settings are shared by the whole process, so the tests that replace them call reset() first.
 */
#include "FerrowaveNetworkSDK/FerrowaveManager.h"
#include "FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h"
#include "platform/system/Bundle.h"
#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NEVPNConnection.h"
#include "platform/concurrency/VirtualClock.h"
#include "testsupport/VPNTestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace ferrowave;
using namespace std::chrono_literals;
using Case = FerrowaveManagerStatus::Case;
using testsupport::waitUntil;
using tunnelkit::VPNState;

namespace {

constexpr const char* providerIdentifier = "com.velmora.macos.sideload.ferrowaveTunnelProvider";

// The two Base64 strings are the halves of one X25519 pair, the same pair the key generator tests
// use, with the private half last. Only the tag varies by caller; the optional arguments passed as
// std::nullopt leave room for the defaults that DefaultsAndCopies checks.
FerrowaveConnectionConfig connectionConfig(const std::string& tag = "gw-1") {
    return FerrowaveConnectionConfig("Office", "203.0.113.10", 51820, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, "member", "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=",
                                     "dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=", tag, true, false);
}

// Serves as status observer and delegate at once, so one object sees both the statuses and the
// failed connects. The statuses are guarded by the mutex and failures is atomic, so a test can
// poll either while another thread reports.
class Observer : public FerrowaveManagerStatusObserver, public FerrowaveManagerDelegate {
public:
    void ferrowaveManagerStatusDidChange(const FerrowaveManagerStatus& status) override {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    void didFailToConnectToVPN() override { ++failures; }
    std::vector<FerrowaveManagerStatus> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    // Goes through statuses(), which locks and returns a copy. Holding the lock here as well would
    // deadlock, as std::mutex is not recursive.
    std::vector<Case> cases() const {
        std::vector<Case> out;
        for (const auto& s : statuses()) out.push_back(s.kind);
        return out;
    }
    std::atomic<int> failures{0};

private:
    mutable std::mutex mutex_;
    std::vector<FerrowaveManagerStatus> statuses_;
};

// Puts the three levels into one list, so a test finds a line whatever level it was written at.
class Logger : public FerrowaveNetworkSDKLogger {
public:
    void info(const std::string& text) override { add(text); }
    void debug(const std::string& text) override { add(text); }
    void error(const std::string& text) override { add(text); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Matches a whole line exactly, whereas mentions() finds the text anywhere inside a line,
    // which is what a check for absence needs.
    bool contains(const std::string& text) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool mentions(const std::string& text) const {
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    void add(const std::string& text) {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Both provider callbacks return constants, so the process-wide identifier and reset() do not
// affect what they answer. The logger, queue and group still come from the shared context. A
// loader given here replaces the way the core gets its profiles.
std::shared_ptr<FerrowaveManager> makeFacade(tunnelkit::VPNManager::ProfilesLoader loader = {}) {
    tunnelkit::VPNManager::ProviderSettings settings{[] { return std::string(providerIdentifier); }, [] { return true; }};
    return FerrowaveManager::make(
        tunnelkit::VPNManager::make(FerrowaveNetworkSDKConfiguration::context(), settings, std::move(loader)));
}

// Builds a core record with a fixed address and tag. Without a code the record carries no error,
// even for VPNState::error, and the last row of the mapping test relies on that.
tunnelkit::VPNManagerState record(VPNState state, std::optional<long> code = std::nullopt) {
    tunnelkit::VPNManagerState r;
    r.vpnState = state;
    r.serverAddress = "203.0.113.10";
    r.tag = "gw-1";
    if (code) r.error = platform::ErrorObject{"NEVPNErrorDomain", *code, "error"};
    return r;
}

} // namespace

TEST(FerrowaveManagerStatusTest, CoreStatesMapToStatuses) {
    struct Row {
        VPNState state;
        std::optional<long> code;
        Case kind;
        // Compared only when kind is error; the other rows hold unknown as a filler.
        FerrowaveManagerError reason;
    };
    const std::vector<Row> rows = {
        {VPNState::initial, std::nullopt, Case::invalid, FerrowaveManagerError::unknown},
        {VPNState::invalid, std::nullopt, Case::invalid, FerrowaveManagerError::unknown},
        {VPNState::disconnected, std::nullopt, Case::disconnected, FerrowaveManagerError::unknown},
        {VPNState::connecting, std::nullopt, Case::connecting, FerrowaveManagerError::unknown},
        {VPNState::connected, std::nullopt, Case::connected, FerrowaveManagerError::unknown},
        {VPNState::reasserting, std::nullopt, Case::reasserting, FerrowaveManagerError::unknown},
        {VPNState::disconnecting, std::nullopt, Case::disconnecting, FerrowaveManagerError::unknown},
        {VPNState::error, 1, Case::error, FerrowaveManagerError::invalidConfiguration},
        {VPNState::error, 3, Case::error, FerrowaveManagerError::connectionFailed},
        {VPNState::error, 5, Case::error, FerrowaveManagerError::readWriteFailed},
        {VPNState::error, 2, Case::error, FerrowaveManagerError::unknown},
        {VPNState::error, std::nullopt, Case::error, FerrowaveManagerError::unknown},
    };
    for (const auto& row : rows) {
        // The mapping needs only the record, not a facade. For example, VPNState::error with code
        // 3 must give kind error with connectionFailed, while code 2, which has no case of its
        // own, must give unknown.
        auto status = FerrowaveManager::status(record(row.state, row.code));
        EXPECT_EQ(status.kind, row.kind) << tunnelkit::describe(row.state);
        if (row.kind == Case::error) {
            EXPECT_EQ(status.error, row.reason) << row.code.value_or(-1);
        }
        if (row.kind == Case::invalid) {
            // record() filled in an address for this row too, so its absence shows that the
            // mapping drops it for an invalid status.
            EXPECT_FALSE(status.serverIp);
        } else {
            EXPECT_EQ(status.serverIp, "203.0.113.10");
            EXPECT_EQ(status.tag, "gw-1");
        }
    }
}

TEST(FerrowaveManagerTest, ObserversHearEachChangeOnceOnTheMainQueue) {
    // Declared before the facade and so destroyed after it.
    testsupport::VPNTestStore env;
    auto facade = makeFacade([](auto) {});  // a core that never loads: only this test's reports
    auto observer = std::make_shared<Observer>();
    facade->registerStatusObserver(observer);
    EXPECT_EQ(observer->cases(), std::vector<Case>{facade->currentStatus().kind});  // at once, on this thread
    auto twice = std::make_shared<Observer>();
    facade->registerStatusObserver(twice);
    // Registrations are counted, not merged: after two adds and one removal this observer must
    // still hear each change, and hear it once.
    facade->registerStatusObserver(twice);
    facade->unregisterStatusObserver(twice);
    // Registering already delivered the current status, so the checks below compare with the
    // counts taken here instead of with zero.
    const auto before = observer->statuses().size();
    const auto beforeTwice = twice->statuses().size();

    auto connected = record(VPNState::connected);
    connected.connectedDate = platform::fromSecondsSince1970(1000);
    std::atomic<bool> called{false};
    // Reports from a background queue, to show that delivery does not depend on the reporting
    // thread. The record is captured by reference, so the test waits for called before it changes
    // the date.
    platform::DispatchQueue::global()->async([&] {
        facade->vpnManagerStateDidChange(connected);
        facade->vpnManagerStateDidChange(connected);  // the same record: no second notification
        called = true;
    });
    ASSERT_TRUE(waitUntil([&] { return called.load(); }));
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(observer->statuses().size(), before + 1);
    EXPECT_EQ(facade->currentStatus().kind, Case::connected);
    connected.connectedDate = platform::fromSecondsSince1970(2000);
    facade->vpnManagerStateDidChange(connected);  // only the date changed
    EXPECT_EQ(facade->currentStatus().connectedDate, connected.connectedDate);  // stored at once
    EXPECT_EQ(observer->statuses().size(), before + 1);  // heard later, on the main queue
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(observer->statuses().size(), before + 2);
    EXPECT_EQ(twice->statuses().size(), beforeTwice + 2);  // one registration left
    EXPECT_EQ(observer->statuses().back().connectedDate, platform::fromSecondsSince1970(2000));
}

TEST(FerrowaveConnectionConfigTest, DefaultsAndCopies) {
    auto config = connectionConfig();
    // The helper names neither of these values, so both come from the defaults of the
    // configuration class.
    EXPECT_EQ(config.localIp, "10.6.12.2");
    EXPECT_EQ(config.localIpNetmask, "32");
    auto record = config.vpnConfig();
    config.serverIp = "198.51.100.1";  // later changes do not reach a request already made
    EXPECT_EQ(record.serverIp, "203.0.113.10");
    EXPECT_EQ(record.clientPrivateKey, "dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=");
    EXPECT_EQ(record.includeAllNetworks, true);
}

TEST(FerrowaveNetworkSDKConfigurationTest, DefaultsAndReplacements) {
    // Earlier tests in the same process may have left settings behind, and the defaults show only
    // after they are cleared.
    FerrowaveNetworkSDKConfiguration::reset();
    EXPECT_EQ(FerrowaveNetworkSDKConfiguration::vpnOperationQueue()->label(), "FerrowaveNetworkSDK.VPNOperationQueue");
    EXPECT_EQ(FerrowaveNetworkSDKConfiguration::providerBundleIdentifier(),
              platform::Bundle::main().identifier().value_or("unknown") + ".packetTunnelProvider");
    // The read just above has stored the default identifier, and that must not count as setting
    // it.
    EXPECT_FALSE(FerrowaveNetworkSDKConfiguration::isProviderBundleIdentifierSet());
    EXPECT_FALSE(FerrowaveNetworkSDKConfiguration::logger());

    auto queue = platform::DispatchQueue::makeSerial("shared.vpn");
    auto logger = std::make_shared<Logger>();
    FerrowaveNetworkSDKConfiguration::set(queue, platform::DispatchGroup(), logger);
    // Compares pointers: the very queue that was given must come back.
    EXPECT_EQ(FerrowaveNetworkSDKConfiguration::vpnOperationQueue(), queue);
    // The context may have been built before this logger was set. Its write callback looks the
    // logger up for each line, so the new one must still receive this text.
    FerrowaveNetworkSDKConfiguration::context()->info("[VPN][FerrowaveNetworkSDK] hello");
    EXPECT_TRUE(logger->contains("[VPN][FerrowaveNetworkSDK] hello"));
    FerrowaveNetworkSDKConfiguration::reset();
}

TEST(FerrowaveManagerTest, ProfileCheckBeforeTheLoadAnswersAfterItOffTheCallersThread) {
    testsupport::VPNTestStore env;
    FerrowaveNetworkSDKConfiguration::reset();
    auto facade = makeFacade();
    std::atomic<bool> answered{false};
    std::atomic<bool> answer{true};
    std::thread::id answeredOn;
    facade->isVPNProfileSet([&](bool set) {
        // answeredOn is not atomic. The store to answered comes last, so a thread that reads true
        // there also sees the id and the answer.
        answeredOn = std::this_thread::get_id();
        answer = set;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }));
    // The new, unsaved profile already holds its provider protocol in memory, and the
    // check answers from memory when nothing is saved.
    EXPECT_TRUE(answer);
    EXPECT_NE(answeredOn, std::this_thread::get_id());
}

// The provider program started under the packet-tunnel backend reads the configuration
// and fails the start clearly when it cannot use it (here: a client key that is not a
// key); the facade reports the failed connect.
TEST(FerrowaveEndToEndTest, TheProviderProgramReportsItsClearFailureAndTheConnectFails) {
#ifndef FERROWAVE_PROVIDER_PROGRAM
    GTEST_SKIP() << "the provider program is not built";
#else
    testsupport::VPNTestStore env;
    // Installed before the facade exists, so the connection made later runs on this backend. The
    // inner function maps a provider identifier to the program to start, and gives no path for an
    // identifier other than the one makeFacade() uses.
    env.store->setBackendFactory([](const platform::NEVPNProfile&) {
        return std::make_shared<platform::NEPacketTunnelBackend>(
            [](const std::string& id) -> std::optional<std::filesystem::path> {
                if (id != providerIdentifier) return std::nullopt;
                return std::filesystem::path(FERROWAVE_PROVIDER_PROGRAM);
            });
    });
    FerrowaveNetworkSDKConfiguration::reset();
    auto logger = std::make_shared<Logger>();
    // Set before the connect, so that the failure line checked at the end is recorded.
    FerrowaveNetworkSDKConfiguration::set(logger);
    auto facade = makeFacade();
    auto observer = std::make_shared<Observer>();
    facade->registerStatusObserver(observer);
    facade->setDelegate(observer);
    // The core has no manager at first. The test waits for it before connecting, and later
    // dereferences it to reach the connection.
    ASSERT_TRUE(waitUntil([&] { return facade->vpnManager()->manager() != nullptr; }));

    auto unusable = connectionConfig("gw-1");
    // The one change from the usual settings, so the failure can be put down to the key.
    unusable.clientPrivateKey = "not-a-key";
    facade->connect(unusable, std::nullopt);
    // Allows up to 20 seconds, since a program has to start, reject its configuration and have
    // that reported back. Exactly one failure is expected.
    ASSERT_TRUE(waitUntil([&] { return observer->failures == 1; }, 20000ms));
    auto connection = facade->vpnManager()->manager()->connection();
    ASSERT_TRUE(connection->lastDisconnectError());
    EXPECT_EQ(connection->lastDisconnectError()->localizedDescription,
              "The Ferrowave tunnel configuration is missing or damaged");
    EXPECT_EQ(connection->lastDisconnectError()->domain, "VAOmbrelTunnelProvider");
    // The failure count can rise before the queued status notifications have run, so they are
    // delivered here before the list is read.
    platform::RunLoop::drainMainQueue();
    auto cases = observer->cases();
    // The status given at registration comes first, then at least connecting and disconnected. The
    // check also keeps the index size() - 2 below in range; only the last two are compared, as
    // others may come before them.
    ASSERT_GE(cases.size(), 3u);
    EXPECT_EQ(cases[cases.size() - 2], Case::connecting);
    EXPECT_EQ(cases.back(), Case::disconnected);
    // The final status must still name the connection that failed, by its tag and address.
    EXPECT_EQ(observer->statuses().back().tag, "gw-1");
    EXPECT_EQ(observer->statuses().back().serverIp, "203.0.113.10");
    EXPECT_TRUE(logger->contains("[VPN][FerrowaveNetworkSDK] VPN did fail to connect"));
    // The private key never reaches the log.
    EXPECT_FALSE(logger->mentions("not-a-key"));
    FerrowaveNetworkSDKConfiguration::reset();
#endif
}
