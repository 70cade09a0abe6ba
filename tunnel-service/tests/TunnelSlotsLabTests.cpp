// Two members' Ferrowave tunnels up at once through the tunnel service, each to a gateway of
// its own, with packets: each member's traffic reaches only that member's gateway, root's and
// other users' traffic keeps its way outside every tunnel, and when one member disconnects
// the other's traffic still goes through its own tunnel, never in clear. The service runs in
// this process (root) with the real packet-tunnel backend and the real provider program; the
// members are throwaway users running the client program; everything of the network lives
// in namespaces the test makes.
//
//   client namespace   the providers, wireguard-go and the members' traffic
//     veth 198.18.31.2 -> gateway A 198.18.31.1, wg0 10.6.12.1/24 and 10.6.12.10, member A 10.6.12.2
//     veth 198.18.32.2 -> gateway B 198.18.32.1, wg0 10.6.12.1/24 and 10.6.12.20, member B 10.6.12.3
//     veth 198.18.33.2 -> the LAN 198.18.33.1 (the default route), 10.6.12.1 on its loopback
// Each of the three answers GET /who on 10.6.12.1:8080 with its own name, so a request says
// which way it went; 10.6.12.10 and 10.6.12.20 answer pings only through their gateway.
#include "TunnelService.h"

#include "TunnelKit/ProviderConfiguration.h"
#include "platform/system/CallerPolicy.h"
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Command.h"
#include "testsupport/LoopbackHttpService.h"
#include "testsupport/NetworkNamespace.h"
#include "testsupport/ThrowawayUser.h"
#include "testsupport/WireGuardGateway.h"

#include <FerrowaveEngine/CommandRunner.h>
#include <FerrowaveEngine/ResolvedDnsConfigurator.h>
#include <FerrowaveEngine/WireGuardKey.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::Command;
using namespace std::chrono_literals;

namespace tunnelservice {
namespace {

constexpr const char* bundle = "com.velmora.macos.sideload.ferrowaveTunnelProvider";

// One member's side: the gateway's network, its name, the member's inner address and the
// address only its gateway holds.
struct Side {
    const char* name;
    const char* subnet;
    const char* memberAddress;
    const char* ownAddress;
};
const Side sideA{"gateway A", "198.18.31", "10.6.12.2", "10.6.12.10"};
const Side sideB{"gateway B", "198.18.32", "10.6.12.3", "10.6.12.20"};

class TunnelSlotsLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, tunnels and other users)";
        if (!ferrowave::engine::CommandRunner::findExecutable("wireguard-go")) GTEST_SKIP() << "wireguard-go is not installed";
        if (ferrowave::engine::ResolvedDnsConfigurator::isAvailable()) {
            GTEST_SKIP() << "systemd-resolved runs here and cannot see an interface inside a test namespace";
        }
        std::string pattern = "/tmp/velmora-slots-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);  // members reach the socket below it
        members_ = std::make_unique<labsupport::ThrowawayUser>();
        alice_ = std::make_unique<labsupport::ThrowawayUser>();
        bob_ = std::make_unique<labsupport::ThrowawayUser>();
        carol_ = std::make_unique<labsupport::ThrowawayUser>();  // no tunnel of her own

        client_ = std::make_unique<testsupport::NetworkNamespace>("slc");
        gatewayA_ = std::make_unique<testsupport::NetworkNamespace>("sla");
        gatewayB_ = std::make_unique<testsupport::NetworkNamespace>("slb");
        lan_ = std::make_unique<testsupport::NetworkNamespace>("sll");
        join(*gatewayA_, "sva", sideA.subnet);
        join(*gatewayB_, "svb", sideB.subnet);
        join(*lan_, "svl", "198.18.33");
        client_->ip({"route", "add", "default", "via", "198.18.33.1"});
        lan_->ip({"address", "add", "10.6.12.1/32", "dev", "lo"});
        // Ordinary users may ping from the client namespace (ICMP echo sockets), there only.
        Command::check({"ip", "netns", "exec", client_->name(), "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"});

        wireguardA_ = gateway(*gatewayA_, "gateway-a", sideA, keyA_);
        wireguardB_ = gateway(*gatewayB_, "gateway-b", sideB, keyB_);
        http_.push_back(who(*gatewayA_, sideA.name));
        http_.push_back(who(*gatewayB_, sideB.name));
        http_.push_back(who(*lan_, "in clear"));

        // The provider program as installed, run inside the client namespace with what the
        // backend passes it (its control socket and its slot).
        const auto extensions = folder_ / "extensions";
        fs::create_directories(extensions);
        const auto program = extensions / bundle;
        {
            std::ofstream script(program);
            script << "#!/bin/sh\nexec ip netns exec " << client_->name() << " " << FERROWAVE_PROVIDER_PROGRAM
                   << " \"$@\"\n";
        }
        ::chmod(program.c_str(), 0700);

        TunnelService::Options options;
        options.socketPath = folder_ / "tunnels.sock";
        options.dataFolder = folder_ / "data";
        options.socketGroup = members_->gid();
        platform::CallerPolicy policy({}, {members_->gid()});
        options.callerCheck = [policy](const platform::PeerCredentials& peer) { return policy.allows(peer); };
        options.backendFactory = [extensions](const platform::NEVPNProfile&, auto) {
            return std::make_shared<platform::NEPacketTunnelBackend>(
                [extensions](const std::string& identifier) -> std::optional<fs::path> {
                    if (!fs::exists(extensions / identifier)) return std::nullopt;
                    return extensions / identifier;
                });
        };
        service_ = std::make_shared<TunnelService>(std::move(options));
        service_->start();
    }

    void TearDown() override {
        holders_.clear();  // each member's program ends; the service takes their tunnels down
        if (service_) service_->stop();
        service_.reset();
        http_.clear();
        wireguardA_.reset();
        wireguardB_.reset();
        client_.reset();
        gatewayA_.reset();
        gatewayB_.reset();
        lan_.reset();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // A veth pair between the client namespace (.2) and `other` (.1) on `subnet`.
    void join(const testsupport::NetworkNamespace& other, const std::string& prefix, const std::string& subnet) {
        const auto inner = client_->linkName(prefix + "c");
        const auto outer = client_->linkName(prefix + "o");
        Command::check({"ip", "link", "add", inner, "netns", client_->name(), "type", "veth", "peer", "name", outer,
                        "netns", other.name()});
        client_->ip({"address", "add", subnet + ".2/24", "dev", inner});
        client_->ip({"link", "set", inner, "up"});
        other.ip({"address", "add", subnet + ".1/24", "dev", outer});
        other.ip({"link", "set", outer, "up"});
    }

    std::unique_ptr<testsupport::WireGuardGateway> gateway(const testsupport::NetworkNamespace& ns, const std::string& name,
                                                           const Side& side, const ferrowave::engine::WireGuardKey& member) {
        testsupport::WireGuardGateway::Options options;
        options.folder = folder_ / name;
        options.networkNamespace = ns.name();
        options.innerAddress = "10.6.12.1/24";
        auto gateway = std::make_unique<testsupport::WireGuardGateway>(options);
        gateway->setPeer(member.publicKey(), std::string(side.memberAddress) + "/32");
        ns.ip({"address", "add", std::string(side.ownAddress) + "/32", "dev", "wg0"});
        return gateway;
    }

    static std::unique_ptr<testsupport::LoopbackHttpService> who(const testsupport::NetworkNamespace& ns,
                                                                 const std::string& name) {
        testsupport::LoopbackHttpService::Options options;
        options.bindAddress = "10.6.12.1";
        options.port = 8080;
        options.networkNamespace = ns.name();
        options.workerThreads = 2;
        auto service = std::make_unique<testsupport::LoopbackHttpService>(options);
        service->respond("GET", "/who", testsupport::ScriptedResponse::json(200, Json{{"who", name}}.dump()));
        return service;
    }

    // The member's Ferrowave profile as the SDK writes it: a split tunnel to the lab's block.
    platform::NEVPNProfile profile(const Side& side, const ferrowave::engine::WireGuardKey& key) const {
        tunnelkit::VPNConfig config;
        config.serverIp = std::string(side.subnet) + ".1";
        config.serverPort = testsupport::WireGuardGateway::listenPort;
        config.localIp = side.memberAddress;
        config.localIpNetmask = "32";
        config.tunnelCidrs = std::vector<std::string>{"10.6.12.0/24"};
        config.username = "member";
        config.serverPublicKey = (&side == &sideA ? wireguardA_ : wireguardB_)->publicKey().base64();
        config.clientPrivateKey = key.base64();
        config.tag = "lab";
        platform::NEVPNProfile result;
        result.identifier = "ferrowave-lab";
        result.type = platform::NEVPNProfile::Type::tunnelProvider;
        result.localizedDescription = "Lab";
        result.enabled = true;
        result.protocolConfiguration = tunnelkit::ProviderConfiguration::build(config, std::string(bundle));
        return result;
    }

    std::vector<std::string> asUser(const labsupport::ThrowawayUser& user, std::vector<std::string> command) const {
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()),
                                      "--regid=" + std::to_string(user.gid()),
                                      "--groups=" + std::to_string(members_->gid()), "--inh-caps=-all"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    void save(const labsupport::ThrowawayUser& user, const platform::NEVPNProfile& profile) {
        const auto file = folder_ / ("profiles-" + std::to_string(user.uid()) + ".json");
        Command::writeFile(file, Json{{"text", Json{{"profiles", Json::array({profile.toJSON()})}}.dump()}}.dump(), 0644);
        const auto saved = Command::run(asUser(user, {VELMORA_TUNNEL_SERVICE_CLIENT, (folder_ / "tunnels.sock").string(),
                                                      "raw", "saveProfiles", "@" + file.string()}));
        ASSERT_EQ(saved.output.substr(0, saved.output.find('\n')), "{}") << saved.output;
    }

    // The member's program, keeping the tunnel up until it is told to end.
    testsupport::ChildProcess& hold(const labsupport::ThrowawayUser& user) {
        holders_.push_back(std::make_unique<testsupport::ChildProcess>(
            asUser(user, {VELMORA_TUNNEL_SERVICE_CLIENT, (folder_ / "tunnels.sock").string(), "keep", "ferrowave-lab"}),
            std::map<std::string, std::string>{}, folder_ / ("hold-" + std::to_string(user.uid()) + ".out")));
        return *holders_.back();
    }

    static bool says(const testsupport::ChildProcess& program, const std::string& line) {
        return Command::waitFor([&] { return program.output().find(line + "\n") != std::string::npos; }, 30s);
    }

    // Inside the client namespace, as `user` (root when none).
    std::vector<std::string> inClient(const labsupport::ThrowawayUser* user, std::vector<std::string> command) const {
        std::vector<std::string> argv{"ip", "netns", "exec", client_->name()};
        if (user) command = asUser(*user, command);
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    // Who answered the request to 10.6.12.1:8080 ("" when nobody did).
    std::string whoAnswers(const labsupport::ThrowawayUser* user) const {
        const auto result = Command::run(inClient(user, {"curl", "-sS", "--max-time", "5", "http://10.6.12.1:8080/who"}));
        const auto reply = Json::parse(result.output, nullptr, false);
        return reply.is_object() && reply.contains("who") ? reply["who"].get<std::string>() : "";
    }
    // The client namespace's rules, links and the tunnels' tables, for a failure's report.
    std::string clientState() const {
        std::string text;
        for (const auto& words : std::vector<std::vector<std::string>>{
                 {"-4", "rule", "show"}, {"-o", "link", "show"}, {"-4", "route", "show", "table", "all"}}) {
            std::vector<std::string> argv{"ip", "-n", client_->name()};
            argv.insert(argv.end(), words.begin(), words.end());
            text += Command::run(argv).output;
        }
        return text;
    }
    bool pings(const labsupport::ThrowawayUser* user, const std::string& address) const {
        return Command::run(inClient(user, {"ping", "-n", "-c", "2", "-W", "2", address})).exitCode == 0;
    }

    fs::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> members_, alice_, bob_, carol_;
    std::unique_ptr<testsupport::NetworkNamespace> client_, gatewayA_, gatewayB_, lan_;
    ferrowave::engine::WireGuardKey keyA_ = ferrowave::engine::WireGuardKey::generatePrivate();
    ferrowave::engine::WireGuardKey keyB_ = ferrowave::engine::WireGuardKey::generatePrivate();
    std::unique_ptr<testsupport::WireGuardGateway> wireguardA_, wireguardB_;
    std::vector<std::unique_ptr<testsupport::LoopbackHttpService>> http_;
    std::shared_ptr<TunnelService> service_;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> holders_;
};

TEST_F(TunnelSlotsLabTest, EachMembersTrafficCrossesOnlyTheirOwnTunnel) {
    save(*alice_, profile(sideA, keyA_));
    save(*bob_, profile(sideB, keyB_));
    // Before any tunnel, the block is the LAN's.
    ASSERT_EQ(whoAnswers(alice_.get()), "in clear");

    // Both connect at once.
    auto& alice = hold(*alice_);
    auto& bob = hold(*bob_);
    ASSERT_TRUE(says(alice, "up")) << alice.output();
    ASSERT_TRUE(says(bob, "up")) << bob.output();

    struct Case {
        const char* who;
        const labsupport::ThrowawayUser* user;
        std::string answer;
        bool reachesA;
        bool reachesB;
    };
    const std::vector<Case> bothUp{
        {"alice", alice_.get(), sideA.name, true, false},
        {"bob", bob_.get(), sideB.name, false, true},
        {"carol, with no tunnel", carol_.get(), "in clear", false, false},
        {"root", nullptr, "in clear", false, false},
    };
    for (const auto& c : bothUp) {
        EXPECT_EQ(whoAnswers(c.user), c.answer) << c.who << "\n" << clientState();
        EXPECT_EQ(pings(c.user, sideA.ownAddress), c.reachesA) << c.who;
        EXPECT_EQ(pings(c.user, sideB.ownAddress), c.reachesB) << c.who;
    }

    // Bob disconnects; Alice's traffic keeps to her tunnel, and Bob's is his LAN's again.
    bob.signal(SIGTERM);
    ASSERT_TRUE(says(bob, "down")) << bob.output();
    const std::vector<Case> aliceAlone{
        {"alice", alice_.get(), sideA.name, true, false},
        {"bob, disconnected", bob_.get(), "in clear", false, false},
        {"root", nullptr, "in clear", false, false},
    };
    for (const auto& c : aliceAlone) {
        EXPECT_EQ(whoAnswers(c.user), c.answer) << c.who << "\n" << clientState();
        EXPECT_EQ(pings(c.user, sideA.ownAddress), c.reachesA) << c.who;
        EXPECT_EQ(pings(c.user, sideB.ownAddress), c.reachesB) << c.who;
    }

    alice.signal(SIGTERM);
    ASSERT_TRUE(says(alice, "down")) << alice.output();
    // Nothing of either tunnel stays behind in the client namespace.
    const auto rules = Command::run({"ip", "-n", client_->name(), "-4", "rule", "show"}).output;
    EXPECT_EQ(rules.find("uidrange"), std::string::npos) << rules;
    const auto links = Command::run({"ip", "-n", client_->name(), "-o", "link", "show"}).output;
    EXPECT_EQ(links.find("ferrowave"), std::string::npos) << links;
}

} // namespace
} // namespace tunnelservice
