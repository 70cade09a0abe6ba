/*
 * Checks the tunnel provider at three depths: parsing the settings out of a configuration
 * dictionary, running the provider in-process with a fake engine, and running the real provider
 * program under the packet-tunnel backend. The helpers at the top build the dictionary and the
 * protocol object that the tests start from, and the tests then damage or leave out one piece at a
 * time. The engine factory is static state shared by every provider in the process, so the test
 * that sets it also clears it.
 */
#include "TunnelProvider/FerrowaveTunnelSettings.h"
#include "TunnelProvider/PacketTunnelProvider.h"
#include "platform/base/ErrorObject.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>

using namespace tunnelprovider;
using namespace std::chrono_literals;

namespace {

// The damaged cases below find and edit exact pieces of this text, including the line break after
// the keepalive, so a change in layout here can break them.
const std::string document =
    "{\n  \"interface\": {\n    \"private_key\": \"dwfdEzIKpN08UxAdMmUyMz8GB5lxoQdroFr5aF10XLh=\",\n"
    "    \"address\": \"10.6.12.2/32\",\n    \"dns\": \"10.0.0.53,10.0.0.54\",\n    \"tunnel_cidrs\": \"\"\n  },\n"
    "  \"peer\": {\n    \"public_key\": \"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\",\n"
    "    \"endpoint\": \"203.0.113.10:51820\",\n    \"allowed_ips\": \"0.0.0.0\\/0\",\n"
    "    \"persistent_keepalive\": 25\n  }\n}";

// The tag sits beside the document, not inside it, so a damaged text still comes with a valid tag
// and a rejection points at the document.
platform::NEProviderConfiguration configuration(const std::string& text = document) {
    platform::NEProviderConfiguration dictionary;
    dictionary["configFileData"] = platform::NEProviderData(text.begin(), text.end());
    dictionary["tag"] = std::string("gw-1");
    return dictionary;
}

std::shared_ptr<platform::NETunnelProviderProtocol> protocol(const platform::NEProviderConfiguration& dictionary) {
    auto p = std::make_shared<platform::NETunnelProviderProtocol>();
    p->providerBundleIdentifier = "com.velmora.macos.sideload.ferrowaveTunnelProvider";
    p->serverAddress = "203.0.113.10";
    p->providerConfiguration = dictionary;
    return p;
}

} // namespace

TEST(FerrowaveTunnelSettingsTest, ReadsTheTunnelDocumentAnyOrderAnyEscapes) {
    auto settings = FerrowaveTunnelSettings::read(configuration());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->address, "10.6.12.2/32");
    // The comma-separated text becomes two entries, while the empty tunnel_cidrs gives an empty
    // list, not a list holding one empty string.
    EXPECT_EQ(settings->dns, (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
    EXPECT_TRUE(settings->tunnelCidrs.empty());
    EXPECT_EQ(settings->endpoint, "203.0.113.10:51820");
    EXPECT_EQ(settings->allowedIps, "0.0.0.0/0");  // the escaped slash reads back
    EXPECT_EQ(settings->persistentKeepalive, 25);
    EXPECT_EQ(settings->tag, "gw-1");

    // Dropping four base64 characters leaves 40 of 44, which still decodes, but to 29 bytes
    // instead of 32, so only the length is wrong. The keepalive search includes the line break
    // because a bare 25 would first match inside the private key.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"not JSON", "{ interface"},
        {"no peer", R"({"interface": {"private_key": "dwdtCnMYpX08FsFyUbJmRd9ML4frwJkqsXf7pR25LCo=", "address": "a", "dns": "", "tunnel_cidrs": ""}})"},
        {"short key", std::string(document).replace(document.find("dwdt"), 4, "")},
        {"keepalive as text", std::string(document).replace(document.find("25\n"), 2, "\"25\"")},
    };
    for (const auto& [name, text] : damaged) EXPECT_FALSE(FerrowaveTunnelSettings::read(configuration(text))) << name;
    platform::NEProviderConfiguration noDocument;
    noDocument["tag"] = std::string("gw-1");
    EXPECT_FALSE(FerrowaveTunnelSettings::read(noDocument));
}

namespace {
class FakeEngine : public VAOmbrelTunnelEngine {
public:
    void start(const FerrowaveTunnelSettings& settings, Ended, Completion completion) override {
        // Kept so the test can see that the parsed settings reached the engine.
        endpoint = settings.endpoint;
        completion(nullptr);
    }
    void stop(std::function<void()> completion) override {
        stopped = true;
        completion();
    }
    std::string endpoint;
    bool stopped = false;
};

std::exception_ptr start(PacketTunnelProvider& provider) {
    // Starts as a non-null error, so a completion that is never called cannot pass for success,
    // which is a null pointer. The lambda writes to this local, so the completion has to run
    // before startTunnel returns.
    std::exception_ptr result = std::make_exception_ptr(std::runtime_error("not called"));
    provider.startTunnel({}, [&](std::exception_ptr error) { result = error; });
    return result;
}
} // namespace

TEST(VAOmbrelTunnelProviderTest, StartsTheEngineOrFailsClearlyWithoutOne) {
    VAOmbrelTunnelProvider::setEngineFactory(nullptr);  // no engine chosen
    PacketTunnelProvider provider;
    auto missing = platform::ErrorObject::from(start(provider));
    EXPECT_EQ(missing.code, static_cast<long>(VAOmbrelTunnelError::configurationMissing));

    // No engine is set yet, but the configuration errors are still the ones reported, so the
    // provider checks its configuration before it looks for an engine.
    provider.setProtocolConfiguration(protocol(configuration("{}")));
    EXPECT_EQ(platform::ErrorObject::from(start(provider)).code, static_cast<long>(VAOmbrelTunnelError::configurationInvalid));

    provider.setProtocolConfiguration(protocol(configuration()));
    auto unavailable = platform::ErrorObject::from(start(provider));
    EXPECT_EQ(unavailable.domain, "VAOmbrelTunnelProvider");
    EXPECT_EQ(unavailable.localizedDescription, "No Ferrowave tunnel engine is available on this system");

    auto engine = std::make_shared<FakeEngine>();
    // The factory hands out the same object the test holds, which lets the test read its fields
    // afterwards.
    VAOmbrelTunnelProvider::setEngineFactory([engine] { return engine; });
    PacketTunnelProvider withEngine;
    withEngine.setProtocolConfiguration(protocol(configuration()));
    EXPECT_EQ(start(withEngine), nullptr);
    EXPECT_EQ(engine->endpoint, "203.0.113.10:51820");
    bool stopped = false;
    withEngine.stopTunnel(platform::NEProviderStopReason::userInitiated, [&] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(engine->stopped);
    VAOmbrelTunnelProvider::setEngineFactory(nullptr);
}

// The real program under the packet-tunnel backend: it receives the configuration over its
// socket, reports a clear failure for a configuration it cannot use, and exits.
TEST(PacketTunnelProgramTest, ReportsItsClearFailureToTheBackendAndExits) {
    struct Run {
        const char* name;
        platform::NEProviderConfiguration dictionary;
        std::string expected;
    };
    const std::vector<Run> runs = {
        {"damaged", configuration("{"), "The Ferrowave tunnel configuration is missing or damaged"},
        {"no document", platform::NEProviderConfiguration{{"tag", std::string("gw-1")}},
         "The Ferrowave tunnel configuration is missing or damaged"},
    };
    for (const auto& run : runs) {
        // The resolver ignores the identifier it is given and always returns the program path set
        // at build time.
        auto backend = std::make_shared<platform::NEPacketTunnelBackend>(
            [](const std::string&) { return std::optional<std::filesystem::path>(FERROWAVE_PROVIDER_PROGRAM); });
        platform::NEVPNProfile profile;
        profile.protocolConfiguration = protocol(run.dictionary);
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<platform::NEVPNStatus> statuses;
        std::optional<platform::ErrorObject> error;
        backend->check(profile);
        backend->start(profile, [&](platform::NEVPNStatus status, std::optional<platform::ErrorObject> reason) {
            std::lock_guard lock(mutex);
            statuses.push_back(status);
            error = reason;
            changed.notify_all();
        });
        // Read now because the backend is gone when the exit is checked.
        const pid_t pid = backend->providerPid();
        ASSERT_GT(pid, 0) << run.name;
        std::unique_lock lock(mutex);
        // The predicate covers a status that arrived before the wait began.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !statuses.empty(); })) << run.name;
        EXPECT_EQ(statuses, std::vector<platform::NEVPNStatus>{platform::NEVPNStatus::disconnected}) << run.name;
        ASSERT_TRUE(error) << run.name;
        EXPECT_EQ(error->localizedDescription, run.expected) << run.name;
        // Released before the teardown, since a callback arriving during it would need this mutex.
        lock.unlock();
        backend.reset();
        // Signal 0 only tests whether the process exists. An exited child that nobody has waited
        // for still counts, so it must also be reaped by now.
        EXPECT_NE(::kill(pid, 0), 0) << run.name << ": the provider is still running";
    }
}
