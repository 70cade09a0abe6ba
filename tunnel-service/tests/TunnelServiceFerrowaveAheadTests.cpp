// The tunnel service program (root) with real Ferrowave tunnels: it runs in the client
// namespace of a pair whose other side holds a WireGuard gateway, starts the real provider
// program from its extensions folder, and its members are real processes of other users
// (setpriv) on its real socket. While a member's program is linked, the provider kept for the
// next connect waits primed (wireguard-go running); it holds nothing of any tunnel, and
// nothing of it stays once every member's program has gone.
#include "TunnelKit/ProviderConfiguration.h"
#include "platform/tunnels/IdleTunnelDevice.h"
#include "platform/tunnels/NETunnelSlots.h"
#include "platform/tunnels/NEVPNProfile.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Command.h"
#include "testsupport/NetnsPair.h"
#include "testsupport/ThrowawayUser.h"
#include "testsupport/WireGuardGateway.h"

#include <FerrowaveEngine/CommandRunner.h>
#include <FerrowaveEngine/ResolvedDnsConfigurator.h>
#include <FerrowaveEngine/WireGuardKey.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::ChildProcess;
using testsupport::Command;
using testsupport::NetnsPair;
using namespace std::chrono_literals;

namespace {

constexpr const char* bundle = "com.velmora.macos.sideload.ferrowaveTunnelProvider";
constexpr const char* gatewayInner = "10.6.12.1";

// One process as /proc tells it.
struct Process {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;  // comm
};

std::vector<Process> processes() {
    std::vector<Process> all;
    DIR* proc = ::opendir("/proc");
    if (!proc) return all;
    while (auto* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(in, text);
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        long parent = 0;
        if (!(rest >> state >> parent) || state == "Z") continue;
        all.push_back({pid, static_cast<pid_t>(parent), text.substr(open + 1, close - open - 1)});
    }
    ::closedir(proc);
    return all;
}

std::vector<Process> descendants(pid_t root) {
    const auto all = processes();
    std::vector<Process> found;
    std::vector<pid_t> parents{root};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const auto& p : all) {
            if (p.parent != parent) continue;
            found.push_back(p);
            parents.push_back(p.pid);
        }
    }
    return found;
}

std::vector<std::string> commandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    return words;
}

// A provider program below the service, and the wireguard-go it runs (if any) with its device.
struct Provider {
    pid_t pid = 0;
    pid_t wireguardGo = 0;
    std::string device;
};

// What wireguard-go tells over its control socket ("get=1"), reached in the mount namespace
// its provider made for it; "" when it cannot be reached.
std::string uapiState(pid_t wireguardGo, const std::string& device) {
    std::ifstream sockets("/proc/" + std::to_string(wireguardGo) + "/net/unix");
    std::string path;
    for (std::string line; std::getline(sockets, line);) {
        const auto at = line.rfind(' ');
        if (at == std::string::npos) continue;
        const auto candidate = line.substr(at + 1);
        const std::string tail = "/wireguard/" + device + ".sock";
        if (candidate.size() > tail.size() && candidate.compare(candidate.size() - tail.size(), tail.size(), tail) == 0) {
            path = "/proc/" + std::to_string(wireguardGo) + "/root" + candidate;
            break;
        }
    }
    sockaddr_un address{};
    if (path.empty()) return "(no control socket of " + device + " among its sockets)";
    // Reached through a descriptor of its folder: the whole path is longer than a socket's may be.
    const auto folder = fs::path(path).parent_path();
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return "(" + folder.string() + ": " + std::strerror(errno) + ")";
    const std::string shortPath = "/proc/self/fd/" + std::to_string(folderFd) + "/" + device + ".sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || shortPath.size() >= sizeof(address.sun_path)) {
        ::close(folderFd);
        if (fd >= 0) ::close(fd);
        return "(no socket)";
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, shortPath.c_str(), shortPath.size());
    std::string reply;
    const std::string request = "get=1\n\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        reply = "(" + path + ": " + std::strerror(errno) + ")";
    } else if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        pollfd readable{fd, POLLIN, 0};
        while (reply.find("\n\n") == std::string::npos && ::poll(&readable, 1, 3000) > 0) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    ::close(folderFd);
    return reply;
}

class TunnelServiceFerrowaveAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, tunnels and other users)";
        if (!ferrowave::engine::CommandRunner::findExecutable("wireguard-go")) GTEST_SKIP() << "wireguard-go is not installed";
        if (ferrowave::engine::ResolvedDnsConfigurator::isAvailable()) {
            GTEST_SKIP() << "systemd-resolved runs here and cannot see an interface inside a test namespace";
        }
        std::string pattern = "/tmp/velmora-tunnels-ahead-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);  // members reach the socket and their parameters below it
        members_ = std::make_unique<labsupport::ThrowawayUser>();
        alice_ = std::make_unique<labsupport::ThrowawayUser>();
        bob_ = std::make_unique<labsupport::ThrowawayUser>();
        net_ = std::make_unique<NetnsPair>("fwa", "198.18.47");
        // Ordinary users may ping from the client namespace (ICMP echo sockets), there only.
        Command::check({"ip", "netns", "exec", net_->client(), "sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"});
        testsupport::WireGuardGateway::Options gateway;
        gateway.folder = folder_ / "gateway";
        gateway.networkNamespace = net_->server();
        gateway.innerAddress = std::string(gatewayInner) + "/24";
        gateway_ = std::make_unique<testsupport::WireGuardGateway>(gateway);

        // The provider program as installed: the service's extensions folder names it.
        fs::create_directories(folder_ / "extensions");
        fs::create_symlink(FERROWAVE_PROVIDER_PROGRAM, folder_ / "extensions" / bundle);
        const auto* group = ::getgrgid(members_->gid());
        ASSERT_NE(group, nullptr);
        service_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", net_->client(), VELMORA_TUNNEL_SERVICE_PROGRAM,
                                     "--socket", socket().string(), "--data", (folder_ / "data").string(), "--runtime",
                                     (folder_ / "run").string(), "--group", group->gr_name,
                                     // The members' processes stand for the application program:
                                     // they run with the members' group as their effective one.
                                     "--program-group", group->gr_name, "--log-stderr"},
            std::map<std::string, std::string>{{"VELMORA_EXTENSIONS_DIR", (folder_ / "extensions").string()}},
            folder_ / "service.log");
        ASSERT_TRUE(Command::waitFor([&] { return fs::exists(socket()); }, 20s)) << service_->output();
    }

    void TearDown() override {
        programs_.clear();
        service_.reset();
        gateway_.reset();
        net_.reset();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    fs::path socket() const { return folder_ / "tunnels.sock"; }

    std::vector<std::string> memberCommand(const labsupport::ThrowawayUser& user) const {
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(members_->gid()),
                "--groups=" + std::to_string(members_->gid()), "--inh-caps=-all", VELMORA_TUNNEL_SERVICE_CLIENT,
                socket().string()};
    }

    // The member's Ferrowave profile as the SDK writes it: a split tunnel to the gateway's block.
    std::string profilesText(const ferrowave::engine::WireGuardKey& key, const std::string& memberAddress) const {
        tunnelkit::VPNConfig config;
        config.serverIp = net_->serverAddress();
        config.serverPort = testsupport::WireGuardGateway::listenPort;
        config.localIp = memberAddress;
        config.localIpNetmask = "32";
        config.tunnelCidrs = std::vector<std::string>{"10.6.12.0/24"};
        config.username = "member";
        config.serverPublicKey = gateway_->publicKey().base64();
        config.clientPrivateKey = key.base64();
        config.tag = "lab";
        platform::NEVPNProfile profile;
        profile.identifier = "ferrowave-lab";
        profile.type = platform::NEVPNProfile::Type::tunnelProvider;
        profile.localizedDescription = "Lab";
        profile.enabled = true;
        profile.protocolConfiguration = tunnelkit::ProviderConfiguration::build(config, std::string(bundle));
        return Json{{"profiles", Json::array({profile.toJSON()})}}.dump();
    }

    std::string stepFile(const Json& step) {
        const auto file = folder_ / ("step-" + std::to_string(++steps_) + ".json");
        Command::writeFile(file, step.dump(), 0644);
        return "@" + file.string();
    }

    ChildProcess& run(std::vector<std::string> command) {
        const auto output = folder_ / ("program-" + std::to_string(programs_.size() + 1) + ".out");
        programs_.push_back(std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{}, output));
        return *programs_.back();
    }

    // A member's program that saves the member's profile on its link and stays linked.
    ChildProcess& linkedAfterSave(const labsupport::ThrowawayUser& user, const std::string& text) {
        auto command = memberCommand(user);
        command.insert(command.end(), {"hold", stepFile(Json{{"method", "saveProfiles"}, {"text", text}})});
        auto& program = run(command);
        EXPECT_TRUE(Command::waitFor([&] { return program.output().find("reply {}") != std::string::npos; }, 20s))
            << program.output() << logs();
        return program;
    }

    // A member's program that saves the profile, connects it and keeps it up until SIGTERM.
    ChildProcess& keep(const labsupport::ThrowawayUser& user, const std::string& text) {
        const auto file = folder_ / ("save-" + std::to_string(user.uid()) + ".json");
        Command::writeFile(file, Json{{"text", text}}.dump(), 0644);
        auto save = memberCommand(user);
        save.insert(save.end(), {"raw", "saveProfiles", "@" + file.string()});
        const auto saved = Command::run(save);
        EXPECT_EQ(saved.output, "{}\n") << saved.output;
        auto command = memberCommand(user);
        command.insert(command.end(), {"keep", "ferrowave-lab"});
        auto& program = run(command);
        EXPECT_TRUE(says(program, "up")) << program.output() << logs();
        return program;
    }

    static bool says(const ChildProcess& program, const std::string& line) {
        return Command::waitFor([&] { return program.output().find(line + "\n") != std::string::npos; }, 40s);
    }

    bool pings(const labsupport::ThrowawayUser& user) const {
        auto command = memberCommand(user);
        command.resize(5);  // setpriv and its options
        std::vector<std::string> argv{"ip", "netns", "exec", net_->client()};
        argv.insert(argv.end(), command.begin(), command.end());
        argv.insert(argv.end(), {"ping", "-n", "-c", "2", "-W", "2", gatewayInner});
        return Command::run(argv).exitCode == 0;
    }

    // The provider programs below the service, each with the wireguard-go it runs.
    std::vector<Provider> providers() const {
        std::vector<Provider> found;
        const auto below = descendants(service_->pid());
        std::error_code ec;
        const auto program = fs::canonical(FERROWAVE_PROVIDER_PROGRAM, ec);
        for (const auto& p : below) {
            if (fs::read_symlink("/proc/" + std::to_string(p.pid) + "/exe", ec) != program) continue;
            Provider provider{p.pid, 0, ""};
            for (const auto& child : below) {
                if (child.parent != p.pid || child.name != "wireguard-go") continue;
                const auto words = commandLine(child.pid);
                provider.wireguardGo = child.pid;
                if (!words.empty()) provider.device = words.back();
            }
            found.push_back(provider);
        }
        return found;
    }

    std::optional<Provider> carrying(const std::string& memberAddress) const {
        for (const auto& provider : providers()) {
            if (!provider.device.empty() && ip({"-4", "-o", "address", "show", "dev", provider.device}).find(memberAddress + "/") != std::string::npos) {
                return provider;
            }
        }
        return std::nullopt;
    }

    std::string ip(std::vector<std::string> arguments) const {
        std::vector<std::string> argv{"ip", "-n", net_->client()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Command::run(argv).output;
    }

    // The name wireguard-go's device has now (an idle one while it is set aside).
    static std::string deviceNow(const Provider& provider) {
        return platform::IdleTunnelDevice::heldBy(provider.wireguardGo).value_or("(wireguard-go holds no device)");
    }

    // The links that look like a VPN's: named as a tunnel's device ("ferrowave<i>"), or up
    // (other than loopback and the pair's own veth); each with its flags.
    std::string vpnLookingLinks() const {
        static const std::regex tunnelName(R"(^\d+: ferrowave\d+[:@])");
        std::string found;
        std::istringstream lines(ip({"-o", "link", "show"}));
        for (std::string line; std::getline(lines, line);) {
            const bool up = line.find(",UP") != std::string::npos || line.find("<UP") != std::string::npos;
            const bool ours = line.find(": lo:") != std::string::npos || line.find(": vfwa") != std::string::npos;
            if (std::regex_search(line, tunnelName) || (up && !ours)) found += line + "\n";
        }
        return found;
    }

    // Whatever a device holds beyond the link-local address and routes every device that is
    // up gets: a tunnel's address, route or rule, a peer or a key.
    std::string heldBy(const Provider& provider) const {
        // ("ip … show dev" leaves the device's name out of the routes it lists.)
        static const std::regex linkLocal(R"((\d+: \S+\s+inet6 fe80:\S+ .*|)"
                                          R"((fe80::/64|local fe80:\S+|multicast ff00::/8)( .*)?))");
        std::string held;
        const auto device = deviceNow(provider);
        for (const auto& lines : {ip({"-o", "address", "show", "dev", device}),
                                  ip({"-4", "route", "show", "table", "all", "dev", device}),
                                  ip({"-6", "route", "show", "table", "all", "dev", device})}) {
            std::istringstream in(lines);
            for (std::string line; std::getline(in, line);) {
                if (!std::regex_match(line, linkLocal)) held += line + "\n";
            }
        }
        // The rules and the routing table of the device's slot.
        const std::string prefix = "ferrowave";
        if (provider.device.rfind(prefix, 0) != 0 || provider.device.size() == prefix.size()) {
            return held + "a device of no slot: " + provider.device + "\n";
        }
        const platform::NETunnelSlots::Slot slot{static_cast<unsigned>(std::stoul(provider.device.substr(prefix.size())))};
        const auto table = std::to_string(slot.routingTable());
        for (const char* family : {"-4", "-6"}) {
            const auto rules = ip({family, "rule", "show"});
            if (rules.find(provider.device) != std::string::npos || rules.find("lookup " + table) != std::string::npos) {
                held += rules;
            }
            const auto routes = ip({family, "route", "show", "table", table});
            if (!routes.empty() && routes.find("Error") == std::string::npos) held += "table " + table + ":\n" + routes;
        }
        const auto uapi = uapiState(provider.wireguardGo, provider.device);
        if (uapi.find("errno=0") == std::string::npos) held += "wireguard-go does not answer: " + uapi + "\n";
        for (const char* key : {"private_key=", "public_key=", "endpoint=", "allowed_ip="}) {
            if (uapi.find(key) != std::string::npos) held += std::string("wireguard-go holds ") + key + "\n";
        }
        return held;
    }

    // What of Ferrowave is in the client namespace: wireguard-go, its devices, a primed provider.
    std::string leftovers() const {
        std::string left;
        for (const auto& provider : providers()) {
            if (provider.wireguardGo) left += "provider " + std::to_string(provider.pid) + " runs wireguard-go\n";
        }
        for (const auto& below : descendants(service_->pid())) {
            if (below.name == "wireguard-go") left += "wireguard-go " + std::to_string(below.pid) + " runs\n";
        }
        const auto links = ip({"-o", "link", "show"});
        if (links.find("ferrowave") != std::string::npos) left += "links:\n" + links;
        return left;
    }

    std::string logs() const {
        std::string text = service_ ? service_->output() : "";
        for (const auto& program : programs_) text += "\nprogram:\n" + program->output();
        return text;
    }

    fs::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> members_, alice_, bob_;
    std::unique_ptr<NetnsPair> net_;
    std::unique_ptr<testsupport::WireGuardGateway> gateway_;
    std::unique_ptr<ChildProcess> service_;
    int steps_ = 0;
    std::vector<std::unique_ptr<ChildProcess>> programs_;
    ferrowave::engine::WireGuardKey aliceKey_ = ferrowave::engine::WireGuardKey::generatePrivate();
    ferrowave::engine::WireGuardKey bobKey_ = ferrowave::engine::WireGuardKey::generatePrivate();
};

} // namespace

TEST_F(TunnelServiceFerrowaveAheadTest, TheProviderKeptPrimedForTheNextConnectHoldsNothingOfTheLastTunnel) {
    // Bob's program saves his profile and stays linked: the provider is primed behind the save,
    // its device set aside (down, an idle name) while nothing connects.
    const auto bobProfiles = profilesText(bobKey_, "10.6.12.3");
    auto& bobLinked = linkedAfterSave(*bob_, bobProfiles);
    ASSERT_TRUE(Command::waitFor([&] {
        const auto all = providers();
        return all.size() == 1 && all.front().wireguardGo != 0 && deviceNow(all.front()).rfind("velmora-idle", 0) == 0;
    }, 20s)) << logs();
    EXPECT_EQ(vpnLookingLinks(), "") << logs();

    // Alice's tunnel comes up and carries traffic, then she disconnects.
    gateway_->setPeer(aliceKey_.publicKey(), "10.6.12.2/32");
    auto& alice = keep(*alice_, profilesText(aliceKey_, "10.6.12.2"));
    EXPECT_TRUE(pings(*alice_)) << logs();
    const auto aliceProvider = carrying("10.6.12.2");
    ASSERT_TRUE(aliceProvider) << logs();
    alice.signal(SIGTERM);
    EXPECT_TRUE(says(alice, "down")) << logs();
    alice.waitFor(20s);

    // The provider kept for the next connect: primed (wireguard-go runs), another process than
    // the one that carried her tunnel, and holding nothing of it.
    std::optional<Provider> primed;
    ASSERT_TRUE(Command::waitFor([&] {
        const auto all = providers();
        primed.reset();
        for (const auto& provider : all) {
            if (provider.pid == aliceProvider->pid) return false;  // hers has not ended yet
            if (provider.wireguardGo && !provider.device.empty()) primed = provider;
        }
        return primed.has_value();
    }, 20s)) << logs();
    EXPECT_NE(primed->pid, aliceProvider->pid);
    EXPECT_NE(primed->wireguardGo, aliceProvider->wireguardGo);
    // After the disconnect, nothing looks like a VPN link either: its device is set aside.
    EXPECT_TRUE(Command::waitFor([&] { return deviceNow(*primed).rfind("velmora-idle", 0) == 0; }, 20s))
        << deviceNow(*primed) << logs();
    EXPECT_EQ(vpnLookingLinks(), "") << logs();
    EXPECT_EQ(heldBy(*primed), "") << logs();
    EXPECT_FALSE(pings(*alice_));

    // Bob's connect runs on it, and his traffic crosses.
    gateway_->setPeer(bobKey_.publicKey(), "10.6.12.3/32");
    auto& bob = keep(*bob_, bobProfiles);
    EXPECT_TRUE(pings(*bob_)) << logs();
    const auto bobProvider = carrying("10.6.12.3");
    ASSERT_TRUE(bobProvider) << logs();
    EXPECT_EQ(bobProvider->pid, primed->pid) << "bob's connect did not find the provider kept primed";
    EXPECT_EQ(bobProvider->wireguardGo, primed->wireguardGo);
    // The same look finds what a running tunnel holds.
    const auto running = heldBy(*bobProvider);
    for (const char* held : {"10.6.12.3", "private_key=", "public_key="}) EXPECT_NE(running.find(held), std::string::npos) << running;

    // Once every member's program has gone, nothing of Ferrowave is left but, at most, a
    // provider waiting unprimed.
    bob.signal(SIGTERM);
    EXPECT_TRUE(says(bob, "down")) << logs();
    bobLinked.stop();
    bob.waitFor(20s);
    Command::waitFor([&] { return leftovers().empty(); }, 20s);
    EXPECT_EQ(leftovers(), "") << logs();
    for (pid_t pid : {aliceProvider->pid, bobProvider->pid}) EXPECT_NE(::kill(pid, 0), 0) << pid;
}
