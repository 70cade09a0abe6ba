// The Ferrowave SDK's tunnel-manager core over the tunnel service, as the program wires it:
// its profiles are the service's (NEVPNPreferences::makeForService) on the service's real
// socket, so every save is a round trip to the service. Root only (the program checks that
// the service is root's); the service runs in this process with scripted tunnels.
#include "TunnelService.h"

#include "TunnelKit/ProviderConfiguration.h"
#include "TunnelKit/VPNManager.h"
#include "platform/system/CallerPolicy.h"
#include "platform/tunnels/NEScriptableBackend.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NETunnelServiceClient.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/tunnels/NEVPNProfile.h"
#include "testsupport/MainQueueWait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace tunnelservice {
namespace {

constexpr const char* configuredProvider = "com.example.provider";

tunnelkit::VPNConfig tunnelConfig(const std::string& tag) {
    tunnelkit::VPNConfig config;
    config.name = "Ferrowave";
    config.serverIp = "198.18.0.1";
    config.serverPort = 51820;
    config.localIp = "10.6.12.2";
    config.localIpNetmask = "32";
    config.username = "member";
    config.serverPublicKey = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
    config.clientPrivateKey = "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=";
    config.tag = tag;
    return config;
}

// The outcome of one createProfile: "success" or the failure's text.
class Outcome {
public:
    tunnelkit::Success success() {
        return [this] { set("success"); };
    }
    tunnelkit::Failure failure() {
        return [this](std::exception_ptr error) { set(platform::ErrorObject::from(error).localizedDescription); };
    }
    std::string wait() {
        testsupport::runMainQueueUntil([this] { return value().has_value(); }, std::chrono::seconds(20));
        return value().value_or("no answer within 20 s");
    }

private:
    std::optional<std::string> value() {
        std::lock_guard lock(mutex_);
        return result_;
    }
    void set(std::string value) {
        std::lock_guard lock(mutex_);
        if (!result_) result_ = std::move(value);
    }
    std::mutex mutex_;
    std::optional<std::string> result_;
};

class TunnelKitThroughServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (the program takes only root's tunnel service)";
        std::string pattern = "/tmp/velmora-tunnelkit-service-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        scenario_ = platform::NEScriptableBackend::Scenario::make();
        TunnelService::Options options;
        options.socketPath = folder_ / "tunnels.sock";
        options.dataFolder = folder_ / "data";
        platform::CallerPolicy policy({}, {});
        options.callerCheck = [policy](const platform::PeerCredentials& peer) { return policy.allows(peer); };
        auto factory = scenario_->factory();
        options.backendFactory = [factory](const platform::NEVPNProfile& profile, auto) { return factory(profile); };
        service_ = std::make_shared<TunnelService>(std::move(options));
        service_->start();
        client_ = platform::NETunnelServiceClient::make(folder_ / "tunnels.sock");

        auto context = std::make_shared<tunnelkit::SDKContext>();
        context->moduleName = "FerrowaveNetworkSDK";
        context->flavour = tunnelkit::SDKContext::Flavour::core;
        context->write = [this](tunnelkit::LogLevel, const std::string& text) {
            std::lock_guard lock(logMutex_);
            log_.push_back(text);
        };
        auto queue = platform::DispatchQueue::makeSerial("test.VPNOperationQueue");
        platform::DispatchGroup group;
        context->operationQueue = [queue] { return queue; };
        context->operationGroup = [group] { return group; };
        context_ = context;
    }

    void TearDown() override {
        if (HasFailure()) {
            std::lock_guard lock(logMutex_);
            for (const auto& line : log_) std::printf("  log: %s\n", line.c_str());
        }
        core_.reset();
        store_.reset();
        client_.reset();
        if (service_) service_->stop();
        service_.reset();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // The program's start: a fresh store read from the service and the SDK's core loading
    // its profile from it, with the provider settings as they are at that moment.
    void startCore() {
        core_.reset();
        store_ = platform::NEVPNPreferences::makeForService(client_);
        auto store = store_;
        tunnelkit::VPNManager::ProviderSettings settings{[this] { return provider(); },
                                                         [this] { return identifierSet_.load(); }};
        core_ = tunnelkit::VPNManager::make(
            context_, settings,
            [store](platform::NETunnelProviderManager::LoadAllCompletion completion) {
                platform::NETunnelProviderManager::loadAllFromPreferences(std::move(completion), store);
            },
            [store] { return platform::NETunnelProviderManager::make(store); });
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return core_->manager() && core_->state(); },
                                                   std::chrono::seconds(20)));
    }

    std::string provider() {
        std::lock_guard lock(providerMutex_);
        return provider_;
    }
    void setProvider(std::string provider, bool isSet) {
        {
            std::lock_guard lock(providerMutex_);
            provider_ = std::move(provider);
        }
        identifierSet_ = isSet;
    }

    // The tags of the provider profiles the service keeps for this user.
    std::vector<std::string> storedTags() {
        auto reply = client_->request("loadProfiles", Json::object());
        std::vector<std::string> tags;
        if (!reply || !reply->contains("text") || (*reply)["text"].get<std::string>().empty()) return tags;
        const auto stored = Json::parse((*reply)["text"].get<std::string>());
        for (const auto& entry : stored.at("profiles")) {
            auto profile = platform::NEVPNProfile::fromJSON(entry);
            auto protocol = std::dynamic_pointer_cast<platform::NETunnelProviderProtocol>(profile.protocolConfiguration);
            if (!protocol) continue;
            if (auto tag = tunnelkit::ProviderConfiguration::tag(*protocol)) tags.push_back(*tag);
        }
        return tags;
    }

    bool clearStoredProfiles() {
        auto reply = client_->request("saveProfiles", Json{{"text", Json{{"profiles", Json::array()}}.dump()}});
        return reply && !reply->contains("error");
    }

    fs::path folder_;
    std::shared_ptr<platform::NEScriptableBackend::Scenario> scenario_;
    std::shared_ptr<TunnelService> service_;
    std::shared_ptr<platform::NETunnelServiceClient> client_;
    std::shared_ptr<platform::NEVPNPreferences> store_;
    std::shared_ptr<tunnelkit::VPNManager> core_;
    tunnelkit::SDKContextPtr context_;
    std::mutex providerMutex_;
    std::string provider_ = configuredProvider;
    std::atomic<bool> identifierSet_{true};
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

// A createProfile already on the operation queue when the core loads its profile anew ends
// as it would have without the reload: the reload must not take the profile from under it.
// The two reloads the program makes: the host sets its provider identifier after the first
// load (the program's start with nothing saved), and the profiles read again.
TEST_F(TunnelKitThroughServiceTest, ACreateProfileInFlightSurvivesTheCoreLoadingItsProfileAgain) {
    constexpr int rounds = 12;
    struct Case {
        const char* name;
        bool newMember;  // nothing saved and the provider set only after the first load
    };
    const std::vector<Case> cases{{"provider set after the first load", true}, {"profiles read again", false}};
    for (const auto& c : cases) {
        std::vector<std::string> failures;
        if (!c.newMember) {
            setProvider(configuredProvider, true);
            ASSERT_TRUE(clearStoredProfiles());
            startCore();
            Outcome first;
            core_->createProfile(tunnelConfig("first"), first.success(), first.failure());
            ASSERT_EQ(first.wait(), "success") << c.name;
        }
        for (int round = 0; round < rounds; ++round) {
            const std::string tag = "round-" + std::to_string(round);
            if (c.newMember) {
                ASSERT_TRUE(clearStoredProfiles());
                setProvider("com.example.default", false);
                startCore();
            }
            Outcome created;
            core_->createProfile(tunnelConfig(tag), created.success(), created.failure());
            if (c.newMember) {
                setProvider(configuredProvider, true);
                core_->reloadIfProviderChanged();
            } else {
                core_->loadManager();
            }
            const auto outcome = created.wait();
            if (outcome != "success") {
                failures.push_back(tag + ": " + outcome);
                continue;
            }
            const auto tags = storedTags();
            if (std::find(tags.begin(), tags.end(), tag) == tags.end()) failures.push_back(tag + ": not stored");
            ASSERT_TRUE(testsupport::runMainQueueUntil(
                [&] { return core_->providerBundleIdentifier() == std::optional<std::string>(configuredProvider); },
                std::chrono::seconds(20)))
                << c.name;
        }
        EXPECT_TRUE(failures.empty()) << c.name << ": " << failures.size() << " of " << rounds << " failed, first "
                                      << (failures.empty() ? "" : failures.front());
    }
}

// The connect's own steps (load, save, load again, start) on a busy machine, while the core
// reads its profile again between them as the program does when the provider changes or
// the profiles are read anew: every round ends in a started tunnel, none in "The VPN
// configuration no longer exists.".
TEST_F(TunnelKitThroughServiceTest, ConnectsOnABusyMachineSurviveTheProfileBeingReadAgain) {
    constexpr int rounds = 200;
    setProvider(configuredProvider, true);
    ASSERT_TRUE(clearStoredProfiles());
    startCore();
    Outcome first;
    core_->createProfile(tunnelConfig("first"), first.success(), first.failure());
    ASSERT_EQ(first.wait(), "success");

    // CPU pressure on every core for as long as the rounds run.
    std::atomic<bool> busy{true};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        spinners.emplace_back([&busy] {
            volatile std::uint64_t sink = 0;
            while (busy.load(std::memory_order_relaxed)) sink = sink + 1;
        });
    std::vector<std::string> failures;
    for (int round = 0; round < rounds; ++round) {
        const std::string tag = "round-" + std::to_string(round);
        auto operations = core_->manager();
        ASSERT_TRUE(operations);
        Outcome connected;
        operations->connect(configuredProvider, tunnelConfig(tag), std::nullopt, connected.success(),
                            connected.failure());
        core_->loadManager();  // replaces the core's profile object while the connect runs
        if (const auto outcome = connected.wait(); outcome != "success") failures.push_back(tag + ": " + outcome);
        ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return core_->manager() != nullptr; }, std::chrono::seconds(20)));
    }
    busy = false;
    for (auto& spinner : spinners) spinner.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << rounds << " failed, first "
                                  << (failures.empty() ? "" : failures.front());
    const auto tags = storedTags();
    EXPECT_EQ(tags, std::vector<std::string>{"round-" + std::to_string(rounds - 1)});
}

} // namespace
} // namespace tunnelservice
