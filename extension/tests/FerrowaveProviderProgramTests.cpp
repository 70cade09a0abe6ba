// The provider program com.velmora.macos.sideload.ferrowaveTunnelProvider under the
// network-extension layer's packet-tunnel backend, carrying a real tunnel to a gateway
// running wireguard-go; everything inside namespaces the test makes (needs root).
#include "TunnelLab.h"
#include "testsupport/MainQueueWait.h"

#include <FerrowaveEngine/ResolvedDnsConfigurator.h>
#include <TunnelKit/ProviderConfiguration.h>

#include <FerrowaveNetworkSDK/FerrowaveManager.h>
#include <FerrowaveNetworkSDK/FerrowaveNetworkSDKConfiguration.h>

#include "platform/base/ErrorObject.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/tunnels/NEVPNProfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <mutex>

using namespace ferrowave::engine;
using namespace ferrowave::engine::testing;
using namespace std::chrono_literals;

namespace {

struct Report {
    platform::NEVPNStatus status;
    std::optional<platform::ErrorObject> error;
};

// What the backend reports, in order.
class Reports {
public:
    // Called from the backend's callback while the test thread waits, hence the lock. The waiter
    // is notified after the lock is released, so it can take the mutex as soon as it wakes.
    void add(platform::NEVPNStatus status, std::optional<platform::ErrorObject> error) {
        {
            std::lock_guard lock(mutex_);
            reports_.push_back({status, std::move(error)});
        }
        changed_.notify_all();
    }
    // Searches the whole history, not just new reports: a status that arrived before the call is
    // found at once, and with several of the same kind the earliest is returned. Empty means the
    // time ran out.
    std::optional<Report> waitFor(platform::NEVPNStatus status, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Report> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& report : reports_) {
                if (report.status == status) {
                    found = report;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Returns a copy, so the caller can compare it while further reports may still come in.
    std::vector<platform::NEVPNStatus> statuses() {
        std::lock_guard lock(mutex_);
        std::vector<platform::NEVPNStatus> list;
        for (const auto& report : reports_) {
            list.push_back(report.status);
        }
        return list;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

class FerrowaveProviderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A skip leaves SetUp here with lab still null. The test body is then not run, but
        // TearDown is, and its resets do nothing on null pointers.
        if (!canRunTunnels(why)) {
            GTEST_SKIP() << why;
        }
        if (ResolvedDnsConfigurator::isAvailable()) {
            GTEST_SKIP() << "systemd-resolved runs here and cannot see an interface inside a test namespace";
        }
        lab = std::make_unique<TunnelLab>();
        // The backend starts the program it is given; this one runs the real provider
        // program inside the client namespace, with the control socket passed along.
        // It sits where the backend's default locator looks (VELMORA_EXTENSIONS_DIR), under
        // the provider's bundle identifier.
        std::filesystem::create_directories(lab->folder() / "extensions");
        // The file name must equal the bundle identifier, since that is how the SDK test's program
        // is looked up.
        wrapper = lab->folder() / "extensions" / bundleIdentifier;
        std::ofstream script(wrapper);
        // exec replaces the shell, so the process the backend started goes on as the ip command
        // instead of waiting behind a shell. "$@" passes the backend's arguments through
        // unchanged.
        script << "#!/bin/sh\nexec " << TunnelLab::ipProgram().string() << " netns exec " << lab->clientNamespace()
               << " " << FERROWAVE_PROVIDER_PROGRAM << " \"$@\"\n";
        // Writes out the buffered text; the script has to be complete before a backend runs it.
        script.close();
        ::chmod(wrapper.c_str(), 0700);
    }
    void TearDown() override {
        // Let go before the lab, whose namespaces the provider program runs in. The variables are
        // unset below so that one test's short time-out does not reach the next.
        backend.reset();
        lab.reset();
        ::unsetenv("VELMORA_FERROWAVE_HANDSHAKE_TIMEOUT_MS");
        ::unsetenv("VELMORA_EXTENSIONS_DIR");
    }

    static constexpr const char* bundleIdentifier = "com.velmora.macos.sideload.ferrowaveTunnelProvider";

    // The profile exactly as the Ferrowave SDK writes it.
    platform::NEVPNProfile profile(const std::string& gatewayPublicKey) const {
        // Only the gateway's public key differs between callers: the lab's own key gives a working
        // tunnel, a freshly generated one a tunnel that gets no handshake.
        tunnelkit::VPNConfig config;
        config.serverIp = "198.18.12.1";
        config.serverPort = 51820;
        config.localIp = "10.6.12.2";
        config.localIpNetmask = "32";
        config.dnsServers = std::vector<std::string>{"10.6.12.1"};
        config.tunnelCidrs = std::vector<std::string>{"10.6.12.0/24"};
        config.username = "member";
        config.serverPublicKey = gatewayPublicKey;
        config.clientPrivateKey = lab->clientKey().base64();
        config.tag = "lab";
        platform::NEVPNProfile result;
        result.identifier = "ferrowave-lab";
        result.type = platform::NEVPNProfile::Type::tunnelProvider;
        result.protocolConfiguration =
            tunnelkit::ProviderConfiguration::build(config, std::string(bundleIdentifier));
        return result;
    }

    void start(const platform::NEVPNProfile& vpnProfile) {
        // The locator below keeps its own copy of the path, so it does not reach into the fixture.
        // It gives this program for whatever identifier it is asked about.
        const auto program = wrapper;
        backend = std::make_shared<platform::NEPacketTunnelBackend>(
            [program](const std::string&) -> std::optional<std::filesystem::path> { return program; });
        // The callback writes into the fixture's reports, so the fixture has to outlive the
        // backend's reporting.
        backend->start(vpnProfile, [this](platform::NEVPNStatus status, std::optional<platform::ErrorObject> error) {
            reports.add(status, std::move(error));
        });
    }

    std::unique_ptr<TunnelLab> lab;
    std::filesystem::path wrapper;
    std::shared_ptr<platform::NEPacketTunnelBackend> backend;
    Reports reports;
};

} // namespace

TEST_F(FerrowaveProviderProgram, CarriesATunnelAndTakesItAllDownOnStop) {
    start(profile(lab->gatewayKey().publicKey().base64()));
    const auto connected = reports.waitFor(platform::NEVPNStatus::connected, 15s);
    ASSERT_TRUE(connected) << "no connected status";
    EXPECT_TRUE(lab->pingFromClient("10.6.12.1"));

    backend->stop();
    const auto down = reports.waitFor(platform::NEVPNStatus::disconnected, 15s);
    ASSERT_TRUE(down);
    // A requested stop has to end without an error; one here would mean the tunnel broke or the
    // stop failed.
    EXPECT_FALSE(down->error) << down->error->localizedDescription;
    // Compares the full list: the backend reports neither connecting nor disconnecting, and
    // neither status comes twice.
    EXPECT_EQ(reports.statuses(),
              (std::vector<platform::NEVPNStatus>{platform::NEVPNStatus::connected, platform::NEVPNStatus::disconnected}));
    // Each leftover is reported as a failure of its own, so one run names them all.
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
    EXPECT_FALSE(lab->pingFromClient("10.6.12.1"));
}

TEST_F(FerrowaveProviderProgram, StopDuringTheStartLeavesNothingBehind) {
    start(profile(lab->gatewayKey().publicKey().base64()));
    // No wait between the two calls, so the stop arrives while the start is still under way. How
    // far the start got varies from run to run, so the list of statuses is not checked here.
    backend->stop();
    const auto down = reports.waitFor(platform::NEVPNStatus::disconnected, 15s);
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->error) << down->error->localizedDescription;
    // The provider program is gone once the backend has reported; so must its tunnel be.
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
}

// The engine's options are read from the environment when the provider makes its engine, so the
// time-out is set before the start. 1500 lies within the accepted 100 to 600000; a value outside
// would be ignored and the default kept.
TEST_F(FerrowaveProviderProgram, WrongGatewayKeyFailsWithConnectionFailedAfterTheTimeOut) {
    ::setenv("VELMORA_FERROWAVE_HANDSHAKE_TIMEOUT_MS", "1500", 1);
    // The private half of this new key is thrown away, so the gateway cannot answer a handshake
    // addressed to it.
    start(profile(WireGuardKey::generatePrivate().publicKey().base64()));
    const auto down = reports.waitFor(platform::NEVPNStatus::disconnected, 15s);
    ASSERT_TRUE(down);
    ASSERT_TRUE(down->error);
    // vpnError() turns every engine error except invalidConfiguration into connectionFailed, so a
    // missing handshake arrives as code 3.
    EXPECT_EQ(down->error->domain, "NEVPNErrorDomain");
    EXPECT_EQ(down->error->code, 3); // connectionFailed
    EXPECT_NE(down->error->localizedDescription.find("no handshake with the gateway 198.18.12.1:51820"), std::string::npos)
        << down->error->localizedDescription;
    // Connected must not appear at all: the start completes only with the first handshake, and
    // there was none.
    EXPECT_EQ(reports.statuses(), std::vector<platform::NEVPNStatus>{platform::NEVPNStatus::disconnected});
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
}

TEST_F(FerrowaveProviderProgram, MalformedAddressIsRefusedAsAnInvalidConfiguration) {
    auto vpnProfile = profile(lab->gatewayKey().publicKey().base64());
    // The cast pointer shares the profile's protocol object, so the edit below changes the profile
    // that is started.
    auto protocol = std::static_pointer_cast<platform::NETunnelProviderProtocol>(vpnProfile.protocolConfiguration);
    auto& document = std::get<platform::NEProviderData>(protocol->providerConfiguration->at("configFileData"));
    std::string text(document.begin(), document.end());
    text.replace(text.find("10.6.12.2/32"), 12, "10.6.12/32");
    document.assign(text.begin(), text.end());
    start(vpnProfile);
    const auto down = reports.waitFor(platform::NEVPNStatus::disconnected, 15s);
    ASSERT_TRUE(down);
    ASSERT_TRUE(down->error);
    // FerrowaveTunnelSettings::read checks the keys and the endpoint but not the address, so this
    // document gets past it and EngineConfiguration::fromProvider refuses it. The code is
    // therefore the VPN error's 1, not the 2 of VAOmbrelTunnelError::configurationInvalid.
    EXPECT_EQ(down->error->code, 1); // configurationInvalid
    EXPECT_NE(down->error->localizedDescription.find("\"interface/address\" is \"10.6.12/32\""), std::string::npos)
        << down->error->localizedDescription;
    // The refusal comes before the engine is started, so nothing may have been set up.
    EXPECT_TRUE(lab->clientLeftovers().empty());
}

namespace {

// Sees the SDK's statuses (on the main queue) and its failed-connect call.
class SdkWatcher final : public ferrowave::FerrowaveManagerStatusObserver, public ferrowave::FerrowaveManagerDelegate {
public:
    void ferrowaveManagerStatusDidChange(const ferrowave::FerrowaveManagerStatus& status) override {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    }
    void didFailToConnectToVPN() override {
        std::lock_guard lock(mutex);
        failedToConnect = true;
    }
    // Looks through everything since the list was last cleared, so it also finds a status that has
    // already been replaced by a later one.
    bool saw(ferrowave::FerrowaveManagerStatus::Case kind) {
        std::lock_guard lock(mutex);
        return std::any_of(statuses.begin(), statuses.end(), [&](const auto& status) { return status.kind == kind; });
    }
    // Text for failure messages: each status as "kind/error" in numbers, in order of arrival,
    // followed by "failed-to-connect" if that call came.
    std::string describe() {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& status : statuses) {
            text += std::to_string(static_cast<int>(status.kind)) + "/" + std::to_string(static_cast<int>(status.error)) + " ";
        }
        return text + (failedToConnect ? "failed-to-connect" : "");
    }
    // Empty until the first status arrives; callers test for that before reading the kind.
    std::optional<ferrowave::FerrowaveManagerStatus> last() {
        std::lock_guard lock(mutex);
        return statuses.empty() ? std::nullopt : std::optional(statuses.back());
    }

    // Public because the test also reads and clears the fields directly. It is not recursive: do
    // not call saw(), describe() or last() while holding it.
    std::mutex mutex;
    std::vector<ferrowave::FerrowaveManagerStatus> statuses;
    bool failedToConnect = false;
};

} // namespace

// The whole road: the application's Ferrowave facade, the tunnel-manager core, the VPN
// preferences and connection, the packet-tunnel backend, the provider program, the engine.
TEST_F(FerrowaveProviderProgram, FerrowaveSdkConnectsAndDisconnectsARealTunnel) {
    using Case = ferrowave::FerrowaveManagerStatus::Case;
    ::setenv("VELMORA_EXTENSIONS_DIR", (lab->folder() / "extensions").c_str(), 1);
    ::setenv("VELMORA_FERROWAVE_HANDSHAKE_TIMEOUT_MS", "1500", 1);
    ferrowave::FerrowaveNetworkSDKConfiguration::set(std::optional<std::string>(bundleIdentifier));
    auto manager = ferrowave::FerrowaveManager::shared();
    auto watcher = std::make_shared<SdkWatcher>();
    manager->setDelegate(watcher);
    manager->registerStatusObserver(watcher);
    // Carries the same lab values as profile(), with only the gateway key left open, but passes
    // them through the SDK's own configuration type.
    auto config = [&](const std::string& gatewayKey) {
        return ferrowave::FerrowaveConnectionConfig(std::string("Lab gateway"), "198.18.12.1", 51820, std::nullopt,
                                                    std::nullopt, std::vector<std::string>{"10.6.12.1"},
                                                    std::vector<std::string>{"10.6.12.0/24"}, "member", gatewayKey,
                                                    lab->clientKey().base64(), std::string("lab"), std::nullopt,
                                                    std::nullopt);
    };

    // The application saves the profile before it first connects.
    std::atomic<bool> created{false};
    std::atomic<bool> refused{false};
    // Shared with the failure callback, so the text exists for as long as either side needs it.
    auto why = std::make_shared<std::string>();
    manager->createProfile(config(lab->gatewayKey().publicKey().base64()), [&] { created = true; },
                           [why, &refused](std::exception_ptr error) {
                               *why = platform::ErrorObject::from(error).localizedDescription;
                               // Set after the text is written: once the test sees the flag, it
                               // can read the message.
                               refused = true;
                           });
    // Saving a new profile moves its connection to disconnected without announcing it.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return created.load() || refused.load(); }, 30s))
        << "the save did not complete; seen: " << watcher->describe();
    // The wait above ends on success and on refusal alike; this line tells them apart.
    ASSERT_TRUE(created) << "the save failed: " << *why;

    // A gateway that does not know the member: once the handshake time-out (1.5 s) has
    // passed, the SDK tells its delegate that the attempt failed (the Ferrowave core keeps
    // its state record, so the statuses end in disconnected rather than error).
    const auto attempt = std::chrono::steady_clock::now();
    manager->connect(config(WireGuardKey::generatePrivate().publicKey().base64()), std::nullopt);
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] {
        // Read under the lock by hand, as the flag has no accessor. The lock is released when the
        // predicate returns, so the next callback can get in.
        std::lock_guard lock(watcher->mutex);
        return watcher->failedToConnect;
    }, 30s)) << "no failed connect; seen: " << watcher->describe();
    // 1400 ms leaves 100 ms of slack below the 1500 ms time-out. An earlier failure would mean the
    // attempt ended for some reason other than the missing handshake.
    EXPECT_GE(std::chrono::steady_clock::now() - attempt, 1400ms) << "the failure came before the handshake time-out";
    // Waited for separately, so the test does not depend on whether the delegate call or the last
    // status comes first.
    EXPECT_TRUE(testsupport::runMainQueueUntil(
        [&] { return watcher->last() && watcher->last()->kind == Case::disconnected; }, 10s))
        << watcher->describe();
    EXPECT_TRUE(watcher->saw(Case::connecting));
    EXPECT_FALSE(watcher->saw(Case::connected));
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }

    // The right gateway key: connected, traffic flows, and a disconnect takes it all down.
    {
        std::lock_guard lock(watcher->mutex);
        // Without this, the connecting status of the failed attempt would satisfy the check after
        // the next connect.
        watcher->statuses.clear();
    }
    manager->connect(config(lab->gatewayKey().publicKey().base64()), std::nullopt);
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return watcher->saw(Case::connected); }, 30s))
        << "no connected status";
    EXPECT_TRUE(watcher->saw(Case::connecting));
    EXPECT_EQ(manager->currentStatus().serverIp, "198.18.12.1");
    EXPECT_TRUE(lab->pingFromClient("10.6.12.1"));

    manager->disconnect(false);
    // The last status was connected, so a disconnected one at the end of the list must come from
    // this disconnect.
    ASSERT_TRUE(testsupport::runMainQueueUntil(
        [&] { return watcher->last() && watcher->last()->kind == Case::disconnected; }, 30s));
    EXPECT_TRUE(watcher->saw(Case::disconnecting));
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
    // The manager is a shared instance that outlives this test, so the observer is taken off it
    // again.
    manager->unregisterStatusObserver(watcher);
}
