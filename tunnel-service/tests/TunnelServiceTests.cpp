// The tunnel service in this process (root) with scripted tunnels, and its members as real
// processes of other users (setpriv) on its real socket: what each member may keep, see and
// run, and that a member's tunnels end with the member's program.
#include "ProfileCheck.h"
#include "TunnelService.h"

#include "platform/CallerPolicy.h"
#include "platform/NEScriptableBackend.h"
#include "platform/NETunnelProviderProtocol.h"
#include "platform/NEVPNProtocolIKEv2.h"
#include "testsupport/Command.h"
#include "testsupport/ThrowawayUser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::Command;

namespace tunnelservice {
namespace {

platform::NEVPNProfile providerProfile(const std::string& identifier, const std::string& bundle = "com.example.provider") {
    platform::NEVPNProfile profile;
    profile.identifier = identifier;
    profile.type = platform::NEVPNProfile::Type::tunnelProvider;
    profile.localizedDescription = "Lab";
    profile.enabled = true;
    auto protocol = std::make_shared<platform::NETunnelProviderProtocol>();
    protocol->serverAddress = "198.18.0.1";
    protocol->providerBundleIdentifier = bundle;
    protocol->providerConfiguration = platform::NEProviderConfiguration{{"tag", std::string("lab")}};
    profile.protocolConfiguration = protocol;
    return profile;
}

std::string profilesText(const std::vector<platform::NEVPNProfile>& profiles) {
    Json list = Json::array();
    for (const auto& profile : profiles) list.push_back(profile.toJSON());
    return Json{{"profiles", list}}.dump();
}

class TunnelServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (the service's socket and other users)";
        std::string pattern = "/tmp/velmora-tunnels-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);  // members reach the socket below it
        members_ = std::make_unique<labsupport::ThrowawayUser>();  // its group may use the service
        alice_ = std::make_unique<labsupport::ThrowawayUser>();
        bob_ = std::make_unique<labsupport::ThrowawayUser>();
        scenario_ = platform::NEScriptableBackend::Scenario::make();
        scenario_->setStartScript({{platform::NEVPNStatus::connected, std::chrono::milliseconds(50), std::nullopt}});
        scenario_->setStopScript({{platform::NEVPNStatus::disconnected, std::chrono::milliseconds(50), std::nullopt}});

        TunnelService::Options options;
        options.socketPath = folder_ / "tunnels.sock";
        options.dataFolder = folder_ / "data";
        options.socketGroup = members_->gid();
        platform::CallerPolicy policy({}, {members_->gid()});
        options.callerCheck = [policy](const platform::PeerCredentials& peer) { return policy.allows(peer); };
        auto factory = scenario_->factory();
        options.backendFactory = [factory](const platform::NEVPNProfile& profile, auto) { return factory(profile); };
        service_ = std::make_shared<TunnelService>(std::move(options));
        service_->start();
    }

    void TearDown() override {
        if (service_) service_->stop();
        service_.reset();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // The client program as that member (with the service's group as a supplementary group).
    Command::Result as(const labsupport::ThrowawayUser& user, std::vector<std::string> arguments) {
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(user.uid()),
                                      "--regid=" + std::to_string(user.gid()),
                                      "--groups=" + std::to_string(members_->gid()), "--inh-caps=-all",
                                      VELMORA_TUNNEL_SERVICE_CLIENT, (folder_ / "tunnels.sock").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Command::run(argv);
    }

    Json raw(const labsupport::ThrowawayUser& user, const std::string& method, const Json& params) {
        // Through a file the member may read: some parameters are larger than one argument may be.
        const auto file = folder_ / ("params-" + std::to_string(++requests_) + ".json");
        Command::writeFile(file, params.dump(), 0644);
        auto result = as(user, {"raw", method, "@" + file.string()});
        auto line = result.output.substr(0, result.output.find('\n'));
        if (line == "no-reply" || line.empty()) return Json{{"no-reply", result.output}};
        return Json::parse(line);
    }

    fs::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> members_, alice_, bob_;
    std::shared_ptr<platform::NEScriptableBackend::Scenario> scenario_;
    std::shared_ptr<TunnelService> service_;
    int requests_ = 0;
};

TEST_F(TunnelServiceTest, EachMemberSeesAndChangesOnlyTheirOwnProfiles) {
    const auto text = profilesText({providerProfile("alice-profile")});
    EXPECT_EQ(raw(*alice_, "saveProfiles", {{"text", text}}), Json::object());
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", text}}));
    EXPECT_EQ(raw(*bob_, "loadProfiles", Json::object()), (Json{{"text", ""}}));

    // Bob's own save leaves Alice's alone; neither can start the other's profile.
    EXPECT_EQ(raw(*bob_, "saveProfiles", {{"text", profilesText({})}}), Json::object());
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", text}}));
    auto refused = raw(*bob_, "startTunnel", {{"identifier", "alice-profile"}});
    EXPECT_EQ(refused["error"]["message"], "The VPN configuration is not saved.") << refused;
    EXPECT_EQ(scenario_->starts(), 0);

    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "data" / "profiles" / (std::to_string(alice_->uid()) + ".json")).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TunnelServiceTest, RefusesProfilesAndRequestsThatWouldReachPastTheMember) {
    const auto kept = profilesText({providerProfile("kept")});
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", kept}}), Json::object());

    auto withServer = [](const std::string& server) {
        auto profile = providerProfile("p");
        profile.protocolConfiguration->serverAddress = server;
        return profile;
    };
    auto ikev2Marked = [] {
        auto profile = providerProfile("p");
        auto ikev2 = std::make_shared<platform::NEVPNProtocolIKEv2>();
        ikev2->serverAddress = "gw.example";
        profile.protocolConfiguration = ikev2;  // an IKEv2 protocol in a provider profile
        return profile;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"provider named by a path", profilesText({providerProfile("p", "../../bin/sh")})},
        {"identifier with a slash", profilesText({providerProfile("../x")})},
        {"server with a line break", profilesText({withServer("gw.example\nleftright=%any")})},
        {"server with a space", profilesText({withServer("gw example")})},
        {"IKEv2 in a provider profile", profilesText({ikev2Marked()})},
        {"not JSON", "{\"profiles\": ["},
        {"no profile list", "{}"},
        {"too many profiles", [] {
             std::vector<platform::NEVPNProfile> many;
             for (std::size_t i = 0; i <= TunnelService::maxProfiles; ++i) many.push_back(providerProfile("p" + std::to_string(i)));
             return profilesText(many);
         }()},
        {"too large", std::string(TunnelService::maxProfilesText + 1, ' ')},
    };
    for (const auto& c : cases) {
        auto reply = raw(*alice_, "saveProfiles", {{"text", c.text}});
        EXPECT_TRUE(reply.contains("error")) << c.name << ": " << reply;
    }
    EXPECT_EQ(raw(*alice_, "loadProfiles", Json::object()), (Json{{"text", kept}})) << "a refused save changes nothing";

    for (const auto& params : {Json{{"identifier", 7}}, Json{{"identifier", "a/b"}}, Json::object()}) {
        EXPECT_TRUE(raw(*alice_, "startTunnel", params).contains("error")) << params;
    }
    EXPECT_TRUE(raw(*alice_, "removeEverything", Json::object()).contains("error"));
    EXPECT_EQ(scenario_->starts(), 0);
}

TEST_F(TunnelServiceTest, AMembersTunnelRunsThroughTheServiceAndEndsWithTheirProgram) {
    ASSERT_EQ(raw(*alice_, "saveProfiles", {{"text", profilesText({providerProfile("alice-profile")})}}), Json::object());
    auto result = as(*alice_, {"connect", "alice-profile"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("status 3"), std::string::npos) << result.output;
    EXPECT_EQ(scenario_->starts(), 1);
    ASSERT_TRUE(scenario_->lastStartedProfile());
    EXPECT_EQ(scenario_->lastStartedProfile()->identifier, "alice-profile");
    // The program has exited with its tunnel up: the service takes it down.
    EXPECT_TRUE(Command::waitFor([&] { return scenario_->stops() >= 1; }, std::chrono::seconds(10)));
}

TEST(ProfileCheckTest, HostsAndIdentifiers) {
    struct Case {
        std::string text;
        bool host;
        bool identifier;
    };
    const std::vector<Case> cases{
        {"gw.example.org", true, true},
        {"198.18.0.1", true, true},
        {"2001:db8::1", true, true},
        {"-oProxyCommand", false, true},
        {"gw example", false, false},
        {"gw\nexample", false, false},
        {"", false, false},
        {"a/b", false, false},
        {std::string(254, 'a'), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProfileCheck::isHost(c.text), c.host) << c.text;
        EXPECT_EQ(ProfileCheck::isIdentifier(c.text), c.identifier) << c.text;
    }
}

} // namespace
} // namespace tunnelservice
