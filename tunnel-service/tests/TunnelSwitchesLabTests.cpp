// What a member's Ferrowave tunnel takes in under the two switches of the profile, with
// packets: include all networks off takes only the blocks the gateway gives and leaves the
// rest to the LAN; a tunnel of all IPv4 (a gateway of all traffic, or include all networks
// on) lets no IPv6 leave in clear beside it, and local networks follow exclude local
// networks. The service runs in this process (root) with the real packet-tunnel backend and
// the real provider program; the member is a throwaway user running the client program;
// everything of the network lives in namespaces the test makes.
//
//   client namespace   the provider, wireguard-go and the member's traffic
//     veth 198.18.41.2 -> the gateway 198.18.41.1, wg0 10.6.12.1/24, member 10.6.12.2;
//                         203.0.113.7 on its loopback
//     veth 198.18.43.2, fd00:43::2/64 -> the LAN 198.18.43.1, fd00:43::1 (the default
//                         routes of both families); 10.6.12.1, 203.0.113.7 and
//                         2001:db8:43::7 on its loopback
// The gateway and the LAN answer GET /who on port 8080 of every address with their own
// names, so a request says which way it went.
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::Command;
using namespace std::chrono_literals;

namespace tunnelservice {
namespace {

constexpr const char* bundle = "com.velmora.macos.sideload.ferrowaveTunnelProvider";
constexpr const char* gatewayName = "gateway";
constexpr const char* lanName = "in clear";

// Where the member's requests go, one of each kind of destination.
struct Destination {
    const char* what;
    const char* url;
    const char* pingArguments;  // the address, with "-6" for IPv6
};
const Destination gatewayBlock{"the gateway's block", "http://10.6.12.1:8080/who", "10.6.12.1"};
const Destination restOfIPv4{"the rest of IPv4", "http://203.0.113.7:8080/who", "203.0.113.7"};
const Destination localIPv4{"the local IPv4 network", "http://198.18.43.1:8080/who", "198.18.43.1"};
const Destination restOfIPv6{"IPv6 beyond the LAN", "http://[2001:db8:43::7]:8080/who", "2001:db8:43::7"};
const Destination localIPv6{"the local IPv6 network", "http://[fd00:43::1]:8080/who", "fd00:43::1"};

class TunnelSwitchesLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, tunnels and another user)";
        if (!ferrowave::engine::CommandRunner::findExecutable("wireguard-go")) GTEST_SKIP() << "wireguard-go is not installed";
        if (ferrowave::engine::ResolvedDnsConfigurator::isAvailable()) {
            GTEST_SKIP() << "systemd-resolved runs here and cannot see an interface inside a test namespace";
        }
        if (!fs::exists("/proc/net/if_inet6")) GTEST_SKIP() << "the kernel has no IPv6";
        std::string pattern = "/tmp/velmora-switches-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);  // the member reaches the socket below it
        members_ = std::make_unique<labsupport::ThrowawayUser>();
        alice_ = std::make_unique<labsupport::ThrowawayUser>();

        client_ = std::make_unique<testsupport::NetworkNamespace>("swc");
        gateway_ = std::make_unique<testsupport::NetworkNamespace>("swg");
        lan_ = std::make_unique<testsupport::NetworkNamespace>("swl");
        join(*gateway_, "swg", "198.18.41");
        const auto lanLink = join(*lan_, "swl", "198.18.43");
        client_->ip({"route", "add", "default", "via", "198.18.43.1"});
        client_->ip({"-6", "address", "add", "fd00:43::2/64", "dev", lanLink.first, "nodad"});
        lan_->ip({"-6", "address", "add", "fd00:43::1/64", "dev", lanLink.second, "nodad"});
        client_->ip({"-6", "route", "add", "default", "via", "fd00:43::1"});
        for (const char* address : {"10.6.12.1/32", "203.0.113.7/32"}) lan_->ip({"address", "add", address, "dev", "lo"});
        lan_->ip({"-6", "address", "add", "2001:db8:43::7/128", "dev", "lo", "nodad"});
        gateway_->ip({"address", "add", "203.0.113.7/32", "dev", "lo"});
        // An ordinary user may ping from the client namespace (ICMP echo sockets, both families).
        Command::check({"ip", "netns", "exec", client_->name(), "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"});

        testsupport::WireGuardGateway::Options options;
        options.folder = folder_ / "gateway";
        options.networkNamespace = gateway_->name();
        options.innerAddress = "10.6.12.1/24";
        wireguard_ = std::make_unique<testsupport::WireGuardGateway>(options);
        wireguard_->setPeer(key_.publicKey(), "10.6.12.2/32");
        http_.push_back(who(*gateway_, gatewayName));
        http_.push_back(who(*lan_, lanName));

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

        TunnelService::Options serviceOptions;
        serviceOptions.socketPath = folder_ / "tunnels.sock";
        serviceOptions.dataFolder = folder_ / "data";
        serviceOptions.socketGroup = members_->gid();
        platform::CallerPolicy policy({}, {members_->gid()});
        serviceOptions.callerCheck = [policy](const platform::PeerCredentials& peer) { return policy.allows(peer); };
        serviceOptions.backendFactory = [extensions](const platform::NEVPNProfile&, auto) {
            return std::make_shared<platform::NEPacketTunnelBackend>(
                [extensions](const std::string& identifier) -> std::optional<fs::path> {
                    if (!fs::exists(extensions / identifier)) return std::nullopt;
                    return extensions / identifier;
                });
        };
        service_ = std::make_shared<TunnelService>(std::move(serviceOptions));
        service_->start();
    }

    void TearDown() override {
        holder_.reset();  // the member's program ends; the service takes the tunnel down
        if (service_) service_->stop();
        service_.reset();
        http_.clear();
        wireguard_.reset();
        client_.reset();
        gateway_.reset();
        lan_.reset();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    // A veth pair between the client namespace (.2) and `other` (.1) on `subnet`; the names
    // of the client's end and of the other's.
    std::pair<std::string, std::string> join(const testsupport::NetworkNamespace& other, const std::string& prefix,
                                             const std::string& subnet) {
        const auto inner = client_->linkName(prefix + "c");
        const auto outer = client_->linkName(prefix + "o");
        Command::check({"ip", "link", "add", inner, "netns", client_->name(), "type", "veth", "peer", "name", outer,
                        "netns", other.name()});
        client_->ip({"address", "add", subnet + ".2/24", "dev", inner});
        client_->ip({"link", "set", inner, "up"});
        other.ip({"address", "add", subnet + ".1/24", "dev", outer});
        other.ip({"link", "set", outer, "up"});
        return {inner, outer};
    }

    // Answers on every address of the namespace, IPv4 and IPv6 alike.
    static std::unique_ptr<testsupport::LoopbackHttpService> who(const testsupport::NetworkNamespace& ns,
                                                                 const std::string& name) {
        testsupport::LoopbackHttpService::Options options;
        options.bindAddress = "::";
        options.port = 8080;
        options.networkNamespace = ns.name();
        options.workerThreads = 2;
        auto service = std::make_unique<testsupport::LoopbackHttpService>(options);
        service->respond("GET", "/who", testsupport::ScriptedResponse::json(200, Json{{"who", name}}.dump()));
        return service;
    }

    // The member's Ferrowave profile as the SDK writes it from the gateway's blocks (none:
    // a gateway of all traffic) and the profile's two switches.
    platform::NEVPNProfile profile(std::optional<std::vector<std::string>> cidrs, bool includeAll,
                                   bool excludeLocal) const {
        tunnelkit::VPNConfig config;
        config.serverIp = "198.18.41.1";
        config.serverPort = testsupport::WireGuardGateway::listenPort;
        config.localIp = "10.6.12.2";
        config.localIpNetmask = "32";
        config.tunnelCidrs = std::move(cidrs);
        config.username = "member";
        config.serverPublicKey = wireguard_->publicKey().base64();
        config.clientPrivateKey = key_.base64();
        config.tag = "lab";
        config.includeAllNetworks = includeAll;
        config.excludeLocalNetworks = excludeLocal;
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

    void save(const platform::NEVPNProfile& profile) {
        const auto file = folder_ / "profiles.json";
        Command::writeFile(file, Json{{"text", Json{{"profiles", Json::array({profile.toJSON()})}}.dump()}}.dump(), 0644);
        const auto saved = Command::run(asUser(*alice_, {VELMORA_TUNNEL_SERVICE_CLIENT, (folder_ / "tunnels.sock").string(),
                                                         "raw", "saveProfiles", "@" + file.string()}));
        ASSERT_EQ(saved.output.substr(0, saved.output.find('\n')), "{}") << saved.output;
    }

    // The member's program, keeping the tunnel up until it is told to end.
    testsupport::ChildProcess& hold() {
        holder_ = std::make_unique<testsupport::ChildProcess>(
            asUser(*alice_, {VELMORA_TUNNEL_SERVICE_CLIENT, (folder_ / "tunnels.sock").string(), "keep", "ferrowave-lab"}),
            std::map<std::string, std::string>{}, folder_ / "hold.out");
        return *holder_;
    }

    static bool says(const testsupport::ChildProcess& program, const std::string& line) {
        return Command::waitFor([&] { return program.output().find(line + "\n") != std::string::npos; }, 30s);
    }

    // Inside the client namespace, as the member (root when asMember is false).
    std::vector<std::string> inClient(bool asMember, std::vector<std::string> command) const {
        std::vector<std::string> argv{"ip", "netns", "exec", client_->name()};
        if (asMember) command = asUser(*alice_, command);
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    // Who answered the request ("" when nobody did).
    std::string whoAnswers(bool asMember, const Destination& destination) const {
        const auto result =
            Command::run(inClient(asMember, {"curl", "-gsS", "--max-time", "10", destination.url}));
        const auto reply = Json::parse(result.output, nullptr, false);
        return reply.is_object() && reply.contains("who") ? reply["who"].get<std::string>() : "";
    }
    bool pings(bool asMember, const Destination& destination) const {
        return Command::run(inClient(asMember, {"ping", "-n", "-c", "1", "-W", "5", destination.pingArguments}))
                   .exitCode == 0;
    }
    // The client namespace's rules and tables of both families, for a failure's report.
    std::string clientState() const {
        std::string text;
        for (const char* family : {"-4", "-6"}) {
            for (const auto& words : std::vector<std::vector<std::string>>{{"rule", "show"}, {"route", "show", "table", "all"}}) {
                std::vector<std::string> argv{"ip", "-n", client_->name(), family};
                argv.insert(argv.end(), words.begin(), words.end());
                text += Command::run(argv).output;
            }
        }
        return text;
    }
    // What a tunnel may leave behind in the client namespace, both families.
    std::string leftovers() const {
        std::string found;
        for (const char* family : {"-4", "-6"}) {
            const auto rules = Command::run({"ip", "-n", client_->name(), family, "rule", "show"}).output;
            if (rules.find("uidrange") != std::string::npos || rules.find("suppress") != std::string::npos) found += rules;
            const auto routes = Command::run({"ip", "-n", client_->name(), family, "route", "show", "table", "all"}).output;
            if (routes.find("table 518") != std::string::npos || routes.find("ferrowave") != std::string::npos) {
                found += routes;
            }
        }
        return found;
    }

    // Connects with the profile, checks where each destination answers from for the member
    // (answers in the order of `destinations`), that root's traffic keeps its own way, and
    // that the disconnection leaves nothing behind.
    void connectAndCheck(const char* name, const platform::NEVPNProfile& profile,
                         const std::vector<std::pair<Destination, std::string>>& expected) {
        SCOPED_TRACE(name);
        save(profile);
        auto& program = hold();
        ASSERT_TRUE(says(program, "up")) << program.output();
        for (const auto& [destination, answer] : expected) {
            EXPECT_EQ(whoAnswers(true, destination), answer) << destination.what << "\n" << clientState();
            EXPECT_EQ(pings(true, destination), !answer.empty()) << destination.what;
        }
        // Only the member's traffic is the tunnel's: root's keeps its way through the LAN.
        for (const auto& destination : {gatewayBlock, restOfIPv4, restOfIPv6, localIPv6}) {
            EXPECT_EQ(whoAnswers(false, destination), lanName) << "root, " << destination.what;
        }
        program.signal(SIGTERM);
        ASSERT_TRUE(says(program, "down")) << program.output();
        holder_.reset();
        EXPECT_EQ(leftovers(), "");
        // Disconnected, everything of the member's is the LAN's again.
        for (const auto& destination : {gatewayBlock, restOfIPv4, restOfIPv6}) {
            EXPECT_EQ(whoAnswers(true, destination), lanName) << "disconnected, " << destination.what;
        }
    }

    fs::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> members_, alice_;
    std::unique_ptr<testsupport::NetworkNamespace> client_, gateway_, lan_;
    ferrowave::engine::WireGuardKey key_ = ferrowave::engine::WireGuardKey::generatePrivate();
    std::unique_ptr<testsupport::WireGuardGateway> wireguard_;
    std::vector<std::unique_ptr<testsupport::LoopbackHttpService>> http_;
    std::shared_ptr<TunnelService> service_;
    std::unique_ptr<testsupport::ChildProcess> holder_;
};

TEST_F(TunnelSwitchesLabTest, IncludeAllNetworksOffTakesOnlyTheGatewaysBlocks) {
    // Before any tunnel, everything is the LAN's.
    ASSERT_EQ(whoAnswers(true, gatewayBlock), lanName);
    ASSERT_EQ(whoAnswers(true, restOfIPv6), lanName);
    const std::vector<std::pair<Destination, std::string>> split{
        {gatewayBlock, gatewayName}, {restOfIPv4, lanName}, {localIPv4, lanName},
        {restOfIPv6, lanName},       {localIPv6, lanName},
    };
    connectAndCheck("a gateway's blocks, include all networks off",
                    profile(std::vector<std::string>{"10.6.12.0/24"}, false, true), split);
    // A gateway with blocks of its own is never an include-all tunnel, whatever the switch.
    connectAndCheck("a gateway's blocks, include all networks on",
                    profile(std::vector<std::string>{"10.6.12.0/24"}, true, true), split);
}

TEST_F(TunnelSwitchesLabTest, ATunnelOfAllIPv4LetsNoIPv6OutInClear) {
    // The gateway of all traffic: the SDK writes its default route, "0.0.0.0/0".
    const std::vector<std::pair<Destination, std::string>> localOutside{
        {gatewayBlock, gatewayName}, {restOfIPv4, gatewayName}, {localIPv4, lanName},
        {restOfIPv6, ""},            {localIPv6, lanName},
    };
    connectAndCheck("a gateway of all traffic, include all networks off", profile(std::nullopt, false, true),
                    localOutside);
    connectAndCheck("include all networks on, local networks excluded", profile(std::nullopt, true, true),
                    localOutside);
    connectAndCheck("include all networks on, local networks too", profile(std::nullopt, true, false),
                    {{gatewayBlock, gatewayName}, {restOfIPv4, gatewayName}, {localIPv4, ""},
                     {restOfIPv6, ""}, {localIPv6, ""}});
}

} // namespace
} // namespace tunnelservice
