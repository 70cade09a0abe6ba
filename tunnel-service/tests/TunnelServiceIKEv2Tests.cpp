// The tunnel service program (root) with real IKEv2 tunnels: it runs in the client namespace
// of a pair whose other side holds an IKEv2 gateway, and its members are real processes of
// other users (setpriv) on its real socket. Who may hold the machine's one IKEv2 tunnel when
// starts come at the same moment, that no tunnel outlives the programs that started it, that
// a killed service leaves nothing the next one does not clear, and that a member's lookups go
// through the tunnel to the gateway's DNS server.
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "platform/tunnels/CharonProcess.h"
#include "platform/tunnels/IdleTunnelDevice.h"
#include "platform/tunnels/NEVPNProfile.h"
#include "platform/tunnels/NEVPNProtocolIKEv2.h"
#include "platform/tunnels/ViciClient.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Command.h"
#include "testsupport/IKEv2Responder.h"
#include "testsupport/LabResolver.h"
#include "testsupport/NetnsPair.h"
#include "testsupport/ThrowawayUser.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::ChildProcess;
using testsupport::Command;
using testsupport::NetnsPair;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<platform::NEVPNProtocolIKEv2> gatewayProtocol(const std::string& server) {
    auto p = std::make_shared<platform::NEVPNProtocolIKEv2>();
    p->serverAddress = server;
    p->remoteIdentifier = testsupport::IKEv2Responder::identity;
    p->username = testsupport::IKEv2Responder::username;
    p->useExtendedAuthentication = true;
    p->IKESecurityAssociationParameters = {platform::NEVPNIKEv2EncryptionAlgorithm::algorithmAES256GCM,
                                           platform::NEVPNIKEv2IntegrityAlgorithm::SHA384,
                                           platform::NEVPNIKEv2DiffieHellmanGroup::group15, 480};
    p->childSecurityAssociationParameters.encryptionAlgorithm = platform::NEVPNIKEv2EncryptionAlgorithm::algorithmAES256;
    p->childSecurityAssociationParameters.integrityAlgorithm = platform::NEVPNIKEv2IntegrityAlgorithm::SHA256;
    return p;
}

// A start by one member's program, on its own link: the profiles it starts in turn.
struct Program {
    const char* member;  // "alice" or "bob"
    std::vector<const char*> profiles;
};

// What a program said: the replies to its starts and the events of its tunnels.
struct Heard {
    std::vector<Json> replies;
    std::vector<Json> events;
};

Heard heard(const std::string& output) {
    Heard h;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const bool reply = line.rfind("reply ", 0) == 0;
        const bool event = line.rfind("event ", 0) == 0;
        if (!reply && !event) continue;
        auto json = Json::parse(line.substr(6), nullptr, false);
        (reply ? h.replies : h.events).push_back(json);
    }
    return h;
}

class TunnelServiceIKEv2Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::IKEv2Responder::available()) GTEST_SKIP() << "needs root and strongSwan";
        std::string pattern = "/tmp/velmora-tunnels-ikev2-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);  // members reach the socket and their parameters below it
        members_ = std::make_unique<labsupport::ThrowawayUser>();
        alice_ = std::make_unique<labsupport::ThrowawayUser>();
        bob_ = std::make_unique<labsupport::ThrowawayUser>();
        outsider_ = std::make_unique<labsupport::ThrowawayUser>();  // not in the members' group
        net_ = std::make_unique<NetnsPair>("tsk", "198.18.41");
        // Ordinary users may ping from the client namespace (ICMP echo sockets), there only.
        ASSERT_EQ(NetnsPair::runIn(net_->client(), {"sysctl", "-qw", "net.ipv4.ping_group_range=0 2147483647"}), 0);
        responder_ = std::make_unique<testsupport::IKEv2Responder>(*net_, folder_ / "gateway");
        startService();
        // Alice keeps two IKEv2 profiles, Bob one; each start brings the password and root.
        save(*alice_, {"alice-a", "alice-b"});
        save(*bob_, {"bob-a"});
        // The saves' links have ended, and with them the charon started ahead for them: a test
        // then meets only the charons its own programs bring about.
        ASSERT_TRUE(Command::waitFor([&] { return leftovers().find("charon ") == std::string::npos; }, 20s)) << logs();
    }

    void TearDown() override {
        programs_.clear();
        service_.reset();  // stops its charon
        endRecordedCharon();
        responder_.reset();
        net_.reset();
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }

    fs::path socket() const { return folder_ / "tunnels.sock"; }
    fs::path ownerRecord() const { return folder_ / "run" / "ikev2" / "charon.owner"; }

    void startService() {
        std::error_code ec;
        fs::remove(socket(), ec);
        const auto* group = ::getgrgid(members_->gid());
        ASSERT_NE(group, nullptr);
        service_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", net_->client(), VELMORA_TUNNEL_SERVICE_PROGRAM, "--socket",
                                     socket().string(), "--data", (folder_ / "data").string(), "--runtime",
                                     (folder_ / "run").string(), "--group", group->gr_name,
                                     // The members' processes stand for the application program:
                                     // they run with the members' group as their effective one.
                                     "--program-group", group->gr_name, "--log-stderr"},
            std::map<std::string, std::string>{}, folder_ / ("service-" + std::to_string(++services_) + ".log"));
        ASSERT_TRUE(Command::waitFor([&] { return fs::exists(socket()); }, 20s)) << service_->output();
    }

    std::vector<std::string> memberCommand(const labsupport::ThrowawayUser& user) const {
        return {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid()), "--regid=" + std::to_string(members_->gid()),
                "--groups=" + std::to_string(members_->gid()), "--inh-caps=-all", VELMORA_TUNNEL_SERVICE_CLIENT,
                socket().string()};
    }

    // Saves the member's IKEv2 profiles (one is the personal profile each time a start reads
    // it; the service checks the one it starts).
    void save(const labsupport::ThrowawayUser& user, const std::vector<std::string>& identifiers) {
        const auto file = folder_ / ("save-" + std::to_string(user.uid()) + ".json");
        Command::writeFile(file, Json{{"text", profilesText(identifiers)}}.dump(), 0644);
        auto command = memberCommand(user);
        command.insert(command.end(), {"raw", "saveProfiles", "@" + file.string()});
        auto result = Command::run(command);
        ASSERT_EQ(result.output, "{}\n") << result.output;
    }

    std::string profilesText(const std::vector<std::string>& identifiers) const {
        Json list = Json::array();
        for (const auto& identifier : identifiers) {
            platform::NEVPNProfile profile;
            profile.identifier = identifier;
            profile.type = platform::NEVPNProfile::Type::personal;
            profile.localizedDescription = "Lab";
            profile.enabled = true;
            profile.protocolConfiguration = gatewayProtocol(net_->serverAddress());
            list.push_back(profile.toJSON());
        }
        return Json{{"profiles", list}}.dump();
    }

    // A member's program that starts the profiles in turn on one link and keeps it.
    ChildProcess& hold(const labsupport::ThrowawayUser& user, const std::vector<const char*>& profiles) {
        std::vector<Json> steps;
        for (const char* identifier : profiles) steps.push_back(startStep(identifier));
        return holdSteps(user, steps);
    }

    Json startStep(const char* identifier) const {
        return Json{{"identifier", identifier},
                    {"password", testsupport::IKEv2Responder::password},
                    {"trustedRoot", responder_->rootPem()}};
    }

    // A member's program that takes the steps in turn on one link (starts, stops, waits for a
    // status) and keeps it.
    ChildProcess& holdSteps(const labsupport::ThrowawayUser& user, const std::vector<Json>& steps) {
        auto command = memberCommand(user);
        command.push_back("hold");
        for (const auto& step : steps) {
            const auto file = folder_ / ("step-" + std::to_string(++steps_) + ".json");
            Command::writeFile(file, step.dump(), 0644);
            command.push_back("@" + file.string());
        }
        const auto output = folder_ / ("program-" + std::to_string(programs_.size() + 1) + ".out");
        programs_.push_back(std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{}, output));
        return *programs_.back();
    }

    // The sessions whose tunnel said it is up and has not said since that it is down.
    static std::set<std::uint64_t> upSessions(const Heard& h) {
        std::set<std::uint64_t> up;
        for (const auto& event : h.events) {
            const auto session = event.value("session", std::uint64_t{0});
            if (event.value("status", 0) == 3) up.insert(session);
            if (event.value("status", 0) == 1) up.erase(session);
        }
        return up;
    }

    // The charon that runs now, as its record names it, and what it holds.
    struct Holdings {
        long long pid = 0;
        std::size_t connections = 0, associations = 0, secrets = 0;
    };
    std::optional<Holdings> holdings() const {
        Holdings held;
        auto recorded = [&]() -> long long {
            std::ifstream record(ownerRecord());
            long long pid = 0;
            return record >> pid && ::kill(static_cast<pid_t>(pid), 0) == 0 ? pid : 0;
        };
        if ((held.pid = recorded()) == 0) return std::nullopt;
        try {
            platform::ViciClient vici((folder_ / "run" / "ikev2" / "charon.vici").string());
            vici.connect(2s);
            vici.registerEvent("list-conn", 2s);
            vici.registerEvent("list-sa", 2s);
            vici.setEventHandler([&](const std::string& name, const platform::ViciClient::Tree& message) {
                if (name == "list-conn") held.connections += message.size();
                if (name == "list-sa") held.associations += message.size();
            });
            vici.request("list-conns", nullptr, 5s);
            vici.request("list-sas", nullptr, 5s);
            auto shared = vici.request("get-shared", nullptr, 5s);
            if (shared.contains("keys") && shared["keys"].is_array()) held.secrets = shared["keys"].size();
        } catch (const platform::ViciError&) {
            return std::nullopt;  // not listening yet
        }
        // The answers are of the charon recorded before only if it still is the one (a charon
        // that ended meanwhile may have left its socket's name to the next).
        if (recorded() != held.pid) return std::nullopt;
        return held;
    }

    // As the member's program announces a connect before it checks the gateway, on a link
    // that ends right after.
    void announce(const labsupport::ThrowawayUser& user, const char* identifier) {
        const auto file = folder_ / ("announce-" + std::to_string(user.uid()) + ".json");
        auto params = prepareStep(identifier);
        params.erase("method");
        Command::writeFile(file, params.dump(), 0644);
        auto command = memberCommand(user);
        command.insert(command.end(), {"raw", "prepareTunnel", "@" + file.string()});
        auto result = Command::run(command);
        ASSERT_EQ(result.output, "{}\n") << result.output;
    }

    // As the member's program announces a connect before it checks the gateway, with the
    // stored profile's password from its keychain.
    Json prepareStep(const char* identifier, const std::string& password = testsupport::IKEv2Responder::password) const {
        return Json{{"method", "prepareTunnel"},
                    {"identifier", identifier},
                    {"password", password},
                    {"trustedRoot", responder_->rootPem()}};
    }

    // Whether a ping of `user` (root when none) from the client namespace crosses the tunnel:
    // 10.6.0.1 answers only through it.
    bool pings(const labsupport::ThrowawayUser* user) const {
        std::vector<std::string> argv;
        if (user) {
            argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user->uid()), "--regid=" + std::to_string(user->gid())};
            argv.push_back(user == outsider_.get() ? "--clear-groups" : "--groups=" + std::to_string(members_->gid()));
            argv.push_back("--inh-caps=-all");
        }
        argv.insert(argv.end(), {"ping", "-n", "-c", "1", "-W", "3", "10.6.0.1"});
        return NetnsPair::runIn(net_->client(), argv) == 0;
    }
    // Whether the tunnel carries its member's traffic, whichever member's it is.
    bool tunnelCarries() const { return pings(alice_.get()) || pings(bob_.get()); }

    // The links of the client namespace a status bar or `ip link` would take for a VPN's: up,
    // or named as charon names its tunnel device ("ipsec<N>"); each with its flags.
    std::string vpnLookingLinks() const {
        static const std::regex vpnName(R"(^\d+: (ipsec\d+)[:@])");
        std::string found;
        std::istringstream lines(Command::run({"ip", "-n", net_->client(), "-o", "link", "show"}).output);
        for (std::string line; std::getline(lines, line);) {
            const bool named = std::regex_search(line, vpnName);
            const bool up = line.find(",UP") != std::string::npos || line.find("<UP") != std::string::npos;
            // Loopback and the pair's own veth ("vtskc<pid>").
            const bool ours = line.find(": lo:") != std::string::npos || line.find(": vtsk") != std::string::npos;
            if (named || (up && !ours)) found += line + "\n";
        }
        return found;
    }

    // What of an IKEv2 tunnel is still in the client namespace: charon, its device, the rules
    // and routes of its table (ours or strongSwan's usual one), IPsec states, a tunnel address.
    std::string leftovers() const {
        std::string left;
        std::ifstream record(ownerRecord());
        long long pid = 0;
        if (record >> pid && ::kill(static_cast<pid_t>(pid), 0) == 0) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            std::getline(stat, text);
            if (text.find(") Z ") == std::string::npos) left += "charon " + std::to_string(pid) + " runs\n";
        }
        auto ip = [&](std::vector<std::string> arguments) {
            std::vector<std::string> argv{"ip", "-n", net_->client()};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return Command::run(argv).output;
        };
        if (ip({"link", "show"}).find("ipsec0") != std::string::npos) left += "link ipsec0\n";
        const auto table = std::to_string(platform::CharonProcess::kRoutingTable);
        for (const char* family : {"-4", "-6"}) {
            const auto rules = ip({family, "rule", "show"});
            if (rules.find("lookup " + table) != std::string::npos || rules.find("lookup 220\n") != std::string::npos) {
                left += std::string("rules ") + family + ":\n" + rules;
            }
            for (const std::string& t : {table, std::string("220")}) {
                const auto routes = ip({family, "route", "show", "table", t});
                if (!routes.empty() && routes.find("Error") == std::string::npos) left += "routes of table " + t + ":\n" + routes;
            }
        }
        const auto states = ip({"xfrm", "state"});
        if (!states.empty()) left += "IPsec states:\n" + states;
        const auto addresses = ip({"-4", "address", "show"});
        if (addresses.find("10.6.0.") != std::string::npos) left += "tunnel address:\n" + addresses;
        return left;
    }

    bool cleared(std::string& left) const {
        Command::waitFor([&] { return leftovers().empty(); }, 20s);
        left = leftovers();
        return left.empty();
    }

    void endRecordedCharon() {
        // Only after a failure: a charon the test's killed service left.
        std::ifstream record(ownerRecord());
        long long pid = 0;
        if (record >> pid && pid > 1) {
            platform::CharonProcess::Options options;
            options.runtimeFolder = folder_ / "run" / "ikev2";
            options.networkNamespace = net_->client();
            platform::CharonProcess::clearLeftovers(options);
        }
    }

    std::string logs() const {
        std::string text = service_ ? service_->output() : "";
        for (const auto& program : programs_) text += "\nprogram:\n" + program->output();
        // charon's own words on why it ended or refused, its last lines.
        for (const char* name : {"stdout.log", "charon.log"}) {
            std::ifstream file(folder_ / "run" / "ikev2" / name);
            std::deque<std::string> last;
            for (std::string line; std::getline(file, line);) {
                last.push_back(line);
                if (last.size() > 40) last.pop_front();
            }
            if (last.empty()) continue;
            text += std::string("\ncharon's ") + name + ":\n";
            for (const auto& line : last) text += line + "\n";
        }
        return text;
    }

    // A member's tunnel comes up and carries traffic, and nothing of it stays once its program ends.
    void connectsAndLeavesNothing(const labsupport::ThrowawayUser& user, const char* profile) {
        auto& program = hold(user, {profile});
        ASSERT_TRUE(Command::waitFor([&] { return upSessions(heard(program.output())).size() == 1; }, 40s)) << logs();
        EXPECT_TRUE(tunnelCarries());
        program.stop();
        std::string left;
        EXPECT_TRUE(cleared(left)) << left << logs();
    }

    fs::path folder_;
    std::unique_ptr<labsupport::ThrowawayUser> members_, alice_, bob_, outsider_;
    std::unique_ptr<NetnsPair> net_;
    std::unique_ptr<testsupport::IKEv2Responder> responder_;
    std::unique_ptr<ChildProcess> service_;
    int services_ = 0;
    int steps_ = 0;
    std::vector<std::unique_ptr<ChildProcess>> programs_;
};

} // namespace

// Starts that meet: the machine has one IKEv2 tunnel, held by exactly one member's start;
// a member's later start replaces the member's earlier tunnel (the program that started that
// one hears it ended); once every program has ended nothing of the tunnel is left, and
// another member's start then works.
TEST_F(TunnelServiceIKEv2Test, StartsAtTheSameMomentLeaveOneTunnelThatEndsWithItsPrograms) {
    struct Case {
        const char* name;
        std::vector<Program> programs;  // started at the same moment
        std::size_t sessions;           // starts that got a session
        const char* next;               // the member whose start must work afterwards
    };
    const std::vector<Case> cases{
        {"one program, a second profile while the first is up", {{"alice", {"alice-a", "alice-b"}}}, 2, "bob"},
        {"one member's two programs", {{"alice", {"alice-a"}}, {"alice", {"alice-b"}}}, 2, "bob"},
        {"two members", {{"alice", {"alice-a"}}, {"bob", {"bob-a"}}}, 1, "bob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        programs_.clear();
        std::vector<ChildProcess*> started;
        for (const auto& program : c.programs) {
            started.push_back(&hold(std::string(program.member) == "alice" ? *alice_ : *bob_, program.profiles));
        }
        auto all = [&] {
            Heard h;
            for (auto* program : started) {
                auto one = heard(program->output());
                h.replies.insert(h.replies.end(), one.replies.begin(), one.replies.end());
                h.events.insert(h.events.end(), one.events.begin(), one.events.end());
            }
            return h;
        };
        std::size_t expectedReplies = 0;
        for (const auto& program : c.programs) expectedReplies += program.profiles.size();
        ASSERT_TRUE(Command::waitFor([&] { return all().replies.size() == expectedReplies; }, 40s)) << logs();
        std::size_t sessions = 0;
        for (const auto& reply : all().replies) {
            if (reply.contains("session")) ++sessions;
            else EXPECT_EQ(reply["error"]["message"], "Another user's IKEv2 connection is active on this computer.") << reply;
        }
        EXPECT_EQ(sessions, c.sessions) << logs();
        // One tunnel is up, and it carries the traffic; the one it replaced said it ended.
        ASSERT_TRUE(Command::waitFor([&] { return upSessions(all()).size() == 1; }, 40s)) << logs();
        EXPECT_TRUE(tunnelCarries()) << logs();
        for (auto* program : started) program->stop();
        std::string left;
        EXPECT_TRUE(cleared(left)) << left << logs();
        connectsAndLeavesNothing(std::string(c.next) == "alice" ? *alice_ : *bob_, std::string(c.next) == "alice" ? "alice-a" : "bob-a");
    }
}

// A member's IKEv2 tunnel carries that member's traffic alone: with Alice's tunnel up, the
// packets of Bob (another member), of a user who is no member and of root do not enter it,
// though the route table it uses is the machine's; Alice's do. The one rule to that table
// names Alice's uid, and goes with the tunnel.
TEST_F(TunnelServiceIKEv2Test, OnlyTheOwnersTrafficEntersTheTunnel) {
    auto& program = hold(*alice_, {"alice-a"});
    ASSERT_TRUE(Command::waitFor([&] { return upSessions(heard(program.output())).size() == 1; }, 40s)) << logs();
    const auto rules = Command::run({"ip", "-n", net_->client(), "-4", "rule", "show"}).output;
    // The client namespace's routes, addresses and policies, for a failure's report.
    std::string state = rules;
    for (const auto& words : std::vector<std::vector<std::string>>{
             {"-4", "route", "show", "table", "all"}, {"-4", "-o", "address"}, {"xfrm", "policy"}}) {
        std::vector<std::string> argv{"ip", "-n", net_->client()};
        argv.insert(argv.end(), words.begin(), words.end());
        state += Command::run(argv).output;
    }
    struct Case {
        const char* who;
        const labsupport::ThrowawayUser* user;
        bool crosses;
    };
    const std::vector<Case> cases{
        {"alice, whose tunnel it is", alice_.get(), true},
        {"bob, another member", bob_.get(), false},
        {"a user who is no member", outsider_.get(), false},
        {"root", nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(pings(c.user), c.crosses) << c.who << "\n" << state;
    const auto table = std::to_string(platform::CharonProcess::kRoutingTable);
    const auto range = std::to_string(alice_->uid()) + "-" + std::to_string(alice_->uid());
    EXPECT_NE(rules.find("uidrange " + range + " lookup " + table), std::string::npos) << rules;
    EXPECT_EQ(rules.find("from all lookup " + table), std::string::npos) << rules;

    program.stop();
    std::string left;
    EXPECT_TRUE(cleared(left)) << left << logs();
}

// A service killed with its tunnel up cannot take it down; the next start of the service
// ends the charon it left (by the recorded pid and start time) and clears the rules and
// routes of its table, also when that charon was killed too (it could not take them away
// itself) and when the record of it is gone. The next connect works.
TEST_F(TunnelServiceIKEv2Test, AServiceStartClearsWhatAKilledOneLeft) {
    struct Case {
        const char* name;
        bool killCharon;
        bool loseRecord;
    };
    const std::vector<Case> cases{
        {"the service killed", false, false},
        {"the service and its charon killed", true, false},
        {"both killed and the record lost", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        programs_.clear();
        auto& program = hold(*alice_, {"alice-a"});
        ASSERT_TRUE(Command::waitFor([&] { return upSessions(heard(program.output())).size() == 1; }, 40s)) << logs();
        ASSERT_TRUE(tunnelCarries());
        long long charon = 0;
        {
            std::ifstream record(ownerRecord());
            ASSERT_TRUE(record >> charon) << "no record of the tunnel's charon";
        }
        service_->signal(SIGKILL);
        ASSERT_TRUE(service_->waitFor(10s));
        if (c.killCharon) {
            ASSERT_EQ(::kill(static_cast<pid_t>(charon), SIGKILL), 0);
            // Dead: reaped, or a zombie left to whoever took the killed service's children.
            ASSERT_TRUE(Command::waitFor(
                [&] {
                    std::ifstream stat("/proc/" + std::to_string(charon) + "/stat");
                    std::string text;
                    return !std::getline(stat, text) || text.find(") Z ") != std::string::npos;
                },
                10s));
        }
        if (c.loseRecord) fs::remove(ownerRecord());
        program.stop();
        const auto left = leftovers();
        // The table's rule stays until another service clears it, and so do its routes while
        // charon lives (a killed one's tunnel device takes those through it along).
        EXPECT_NE(left.find("rules -4"), std::string::npos) << left;
        if (!c.killCharon) {
            EXPECT_NE(left.find("routes of table"), std::string::npos) << left;
        }

        startService();
        std::string remaining;
        EXPECT_TRUE(cleared(remaining)) << remaining << logs();
        EXPECT_FALSE(tunnelCarries());
        connectsAndLeavesNothing(*alice_, "alice-a");
    }
}

// Between connects the service keeps a charon ahead of the next one, so that a connect does
// not wait for charon to start. It is never the charon that carried a tunnel: that one ends
// with its tunnel, and the one started after it holds no connection, association or secret of
// anyone's until a connect loads it. Another member's connect runs on it; once no program is
// linked, it ends too.
TEST_F(TunnelServiceIKEv2Test, TheCharonKeptForTheNextConnectHoldsNothingOfTheLastTunnel) {
    // As the member's program does before a connect: its profiles are saved on its link.
    auto& alice = holdSteps(*alice_, {Json{{"method", "saveProfiles"}, {"text", profilesText({"alice-a", "alice-b"})}},
                                      startStep("alice-a"), Json{{"await", 3}},
                                      Json{{"method", "stopTunnel"}, {"identifier", "alice-a"}}, Json{{"await", 1}}});
    ASSERT_TRUE(Command::waitFor(
        [&] {
            auto h = heard(alice.output());
            return !h.events.empty() && h.events.back().value("status", 0) == 1 && h.replies.size() == 3;
        },
        40s))
        << logs();
    std::optional<Holdings> ahead;
    ASSERT_TRUE(Command::waitFor([&] { return (ahead = holdings()).has_value(); }, 20s)) << logs();
    EXPECT_EQ(ahead->connections, 0u);
    EXPECT_EQ(ahead->associations, 0u);
    EXPECT_EQ(ahead->secrets, 0u);
    EXPECT_FALSE(tunnelCarries());

    auto& bob = hold(*bob_, {"bob-a"});
    ASSERT_TRUE(Command::waitFor([&] { return upSessions(heard(bob.output())).size() == 1; }, 40s)) << logs();
    EXPECT_TRUE(tunnelCarries());
    auto running = holdings();
    ASSERT_TRUE(running) << logs();
    EXPECT_EQ(running->pid, ahead->pid) << "bob's connect did not find the charon started ahead";
    EXPECT_EQ(running->associations, 1u);

    bob.stop();
    alice.stop();
    std::string left;
    EXPECT_TRUE(cleared(left)) << left << logs();
}

// A connect announced ahead has its stored connection, root and secret loaded into the
// charon kept ahead while the member's program checks the gateway; the start, which brings
// the password again, then runs on that charon, and a password that differs from the one
// announced replaces it. An announcement never touches the charon of a tunnel that is up,
// and a charon loaded for a connect that never came ends once no program is linked.
TEST_F(TunnelServiceIKEv2Test, AConnectAnnouncedAheadFindsItsConnectionAndSecretLoaded) {
    // Announced with a password that has changed since: the start's own must win.
    auto& alice = holdSteps(*alice_, {prepareStep("alice-a", "a password since changed")});
    std::optional<Holdings> loaded;
    ASSERT_TRUE(Command::waitFor([&] { return (loaded = holdings()) && loaded->connections == 1 && loaded->secrets == 1; },
                                 20s))
        << logs();
    EXPECT_EQ(loaded->associations, 0u);
    EXPECT_FALSE(tunnelCarries());
    // Its route table takes the announcer's traffic already (and nobody else's), so that the
    // connect does not wait for the rules: it holds no route until a tunnel is up.
    const auto table = std::to_string(platform::CharonProcess::kRoutingTable);
    const auto aliceRule = "uidrange " + std::to_string(alice_->uid()) + "-" + std::to_string(alice_->uid()) + " lookup " + table;
    std::string rules;
    EXPECT_TRUE(Command::waitFor(
        [&] {
            rules = Command::run({"ip", "-n", net_->client(), "-4", "rule", "show"}).output;
            return rules.find(aliceRule) != std::string::npos;
        },
        10s))
        << rules;
    EXPECT_EQ(rules.find("from all lookup " + table), std::string::npos) << rules;
    const auto routes = Command::run({"ip", "-n", net_->client(), "-4", "route", "show", "table", table}).output;
    EXPECT_TRUE(routes.empty() || routes.find("does not exist") != std::string::npos) << routes;

    auto& starter = hold(*alice_, {"alice-a"});
    ASSERT_TRUE(Command::waitFor([&] { return upSessions(heard(starter.output())).size() == 1; }, 40s)) << logs();
    EXPECT_TRUE(tunnelCarries());
    auto running = holdings();
    ASSERT_TRUE(running) << logs();
    EXPECT_EQ(running->pid, loaded->pid) << "the start did not run on the charon loaded ahead" << logs();
    EXPECT_EQ(running->connections, 1u);
    EXPECT_EQ(running->associations, 1u);

    // Bob's announcement while Alice's tunnel is up leaves her charon as it is.
    auto& bob = holdSteps(*bob_, {prepareStep("bob-a"), prepareStep("bob-a")});
    ASSERT_TRUE(Command::waitFor([&] { return heard(bob.output()).replies.size() == 2; }, 20s)) << bob.output();
    EXPECT_TRUE(tunnelCarries());
    auto after = holdings();
    ASSERT_TRUE(after) << logs();
    EXPECT_EQ(after->pid, running->pid);
    EXPECT_EQ(after->connections, 1u);
    EXPECT_EQ(after->associations, 1u);
    EXPECT_TRUE(upSessions(heard(starter.output())).size() == 1) << logs();

    // Alice's tunnel ends with her program; Bob announces a connect he never makes.
    starter.stop();
    alice.stop();
    ASSERT_TRUE(Command::waitFor([&] { return !tunnelCarries(); }, 20s)) << logs();
    // An announcement that comes while the ended tunnel's record is still going is left
    // aside, as any while an IKEv2 tunnel is up or starting: Bob announces again until one
    // is taken (each on a link of its own that ends at once; his program stays linked).
    std::optional<Holdings> unused;
    bool taken = false;
    for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
        announce(*bob_, "bob-a");
        taken = Command::waitFor(
            [&] { return (unused = holdings()) && unused->pid != running->pid && unused->connections == 1; }, 1s);
    }
    ASSERT_TRUE(taken) << logs();
    EXPECT_TRUE(Command::waitFor([&] { return (unused = holdings()) && unused->secrets == 1; }, 10s)) << logs();
    EXPECT_EQ(unused->associations, 0u);
    bob.stop();
    std::string left;
    EXPECT_TRUE(cleared(left)) << left << logs();
}

// While nothing is connected, the charon kept ahead of the next connect shows no VPN link: its
// tunnel device (userspace ESP) is down and not named as a tunnel's, after the program's save
// and after every disconnect. A connect gets it back under its name, up, and carries traffic;
// so does a connect announced ahead.
TEST_F(TunnelServiceIKEv2Test, NoLinkLooksLikeAVpnWhileNothingIsConnected) {
    if (platform::CharonProcess::kernelSupportsEsp()) GTEST_SKIP() << "kernel ESP here: charon makes no tunnel device";
    // The member's program saves its profile and stays linked.
    holdSteps(*alice_, {Json{{"method", "saveProfiles"}, {"text", profilesText({"alice-a"})}}});
    // The charon kept ahead (another than `notPid`), once its device is set aside.
    auto keptAhead = [&](long long notPid) {
        std::optional<Holdings> found;
        Command::waitFor(
            [&] {
                found = holdings();
                return found && found->pid != notPid &&
                       platform::IdleTunnelDevice::heldBy(static_cast<pid_t>(found->pid)).value_or("").rfind("velmora-idle", 0) == 0;
            },
            20s);
        return found;
    };
    auto ahead = keptAhead(0);
    ASSERT_TRUE(ahead && platform::IdleTunnelDevice::heldBy(static_cast<pid_t>(ahead->pid))) << logs();
    EXPECT_EQ(vpnLookingLinks(), "") << logs();

    const std::vector<std::vector<Json>> connects = {
        {startStep("alice-a"), Json{{"await", 3}}},
        {prepareStep("alice-a"), startStep("alice-a"), Json{{"await", 3}}},
    };
    for (const auto& steps : connects) {
        SCOPED_TRACE(steps.size() == 2 ? "a connect" : "a connect announced ahead");
        // On a link of its own, which it keeps until the program is stopped below.
        auto& program = holdSteps(*alice_, steps);
        ASSERT_TRUE(Command::waitFor([&] { return upSessions(heard(program.output())).size() == 1; }, 40s)) << logs();
        EXPECT_TRUE(tunnelCarries()) << logs();
        EXPECT_EQ(platform::IdleTunnelDevice::heldBy(static_cast<pid_t>(ahead->pid)).value_or("").rfind("ipsec", 0), 0u)
            << "the connect did not run on the charon kept ahead, with its device back" << logs();
        // The program that connected goes (its tunnel with it); the first stays linked, and the
        // next charon kept ahead shows nothing either.
        program.stop();
        auto next = keptAhead(ahead->pid);
        ASSERT_TRUE(next && next->pid != ahead->pid) << logs();
        EXPECT_EQ(vpnLookingLinks(), "") << logs();
        ahead = next;
    }
    programs_.clear();
    std::string left;
    EXPECT_TRUE(cleared(left)) << left << logs();
}

namespace {

// DNS packets that left the client namespace through charon's device and through any other
// link, counted by an nftables table of the test's own ahead of any filter.
constexpr const char* kDnsCounters = "velmora_ikev2_dns_path";

std::pair<long, long> dnsPackets(const std::string& ns) {
    const auto text = Command::run({"ip", "netns", "exec", ns, "nft", "list", "table", "inet", kDnsCounters}).output;
    static const std::regex counter(R"(counter packets (\d+))");
    std::vector<long> counts;
    for (std::sregex_iterator it(text.begin(), text.end(), counter), end; it != end; ++it) counts.push_back(std::stol((*it)[1]));
    return counts.size() == 2 ? std::pair{counts[0], counts[1]} : std::pair{-1L, -1L};
}

} // namespace

// The gateway gives a DNS server of its own outside its network, which its tunnel carries.
// While the member's tunnel is up, the service has made it the resolver, and the member's
// lookups are answered through the tunnel, none leaving by the LAN (which leads to that
// server too), also under the kill switch's rules, which let DNS out through a tunnel alone.
// Once the tunnel is down the resolver file is the one from before.
TEST_F(TunnelServiceIKEv2Test, AMembersLookupsGoThroughTheTunnelToTheGatewaysDnsServerAlsoUnderTheKillSwitch) {
    if (platform::CharonProcess::kernelSupportsEsp()) GTEST_SKIP() << "kernel ESP here: charon makes no device to count on";
    const std::string server = "198.51.100.53";
    const std::string answer = "10.6.0.1";
    responder_.reset();
    testsupport::IKEv2Responder::Options gateway{net_->server(), net_->serverAddress(), folder_ / "dns-gateway"};
    gateway.dnsServers = {server};
    responder_ = std::make_unique<testsupport::IKEv2Responder>(gateway);
    testsupport::LabResolver resolver(net_->server(), {server}, {{testsupport::LabResolver::labName, answer}});
    ASSERT_EQ(NetnsPair::runIn(net_->client(), {"ip", "route", "add", server, "via", net_->serverAddress()}), 0);

    const char* home = std::getenv("VELMORA_HOME");
    ASSERT_NE(home, nullptr);
    const fs::path resolvConf = fs::path(home) / "etc" / "resolv.conf";
    fs::create_directories(resolvConf.parent_path());
    const std::string original = "nameserver " + net_->serverAddress() + "\n";
    Command::writeFile(resolvConf, original, 0644);

    auto nft = [&](const std::string& rules) {
        const auto file = folder_ / "rules.nft";
        Command::writeFile(file, rules, 0600);
        const auto result = Command::run({"ip", "netns", "exec", net_->client(), "nft", "-f", file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.output << rules;
    };
    nft(std::string("table inet ") + kDnsCounters + " {\n\tchain output {\n\t\ttype filter hook output priority -300; policy accept;\n"
        "\t\tmeta l4proto { tcp, udp } th dport 53 oifname \"ipsec*\" counter\n"
        "\t\tmeta l4proto { tcp, udp } th dport 53 oifname != \"ipsec*\" counter\n\t}\n}\n");
    // The member's lookup with the resolver file the service wrote; the address, or what was said.
    auto lookUp = [&] {
        const auto text = Command::run({"timeout", "20", "ip", "netns", "exec", net_->client(), "unshare", "--mount", "sh", "-c",
                                        "mount --bind \"$0\" /etc/resolv.conf && exec setpriv --reuid=" +
                                            std::to_string(alice_->uid()) + " --regid=" + std::to_string(alice_->gid()) +
                                            " --clear-groups getent ahostsv4 \"$1\"",
                                        resolvConf.string(), testsupport::LabResolver::labName})
                              .output;
        return text.substr(0, text.find_first_of(" \t\n"));
    };

    auto& program = hold(*alice_, {"alice-a"});
    ASSERT_TRUE(Command::waitFor([&] { return upSessions(heard(program.output())).size() == 1; }, 40s)) << logs();
    EXPECT_NE(Command::readFile(resolvConf).find("nameserver " + server + "\n"), std::string::npos)
        << Command::readFile(resolvConf) << logs();
    std::smatch device;
    const auto links = Command::run({"ip", "-n", net_->client(), "-o", "link", "show"}).output;
    ASSERT_TRUE(std::regex_search(links, device, std::regex(R"(\d+: (ipsec\d+)[:@])"))) << links;

    for (const bool killSwitch : {false, true}) {
        SCOPED_TRACE(killSwitch ? "kill switch on" : "kill switch off");
        if (killSwitch) {
            auto plan = alwayson::FirewallPlan::make({net_->serverAddress()}, device[1]);
            ASSERT_TRUE(plan);
            nft(plan->nftTransaction());
        }
        const auto before = dnsPackets(net_->client());
        EXPECT_EQ(lookUp(), answer) << logs();
        const auto after = dnsPackets(net_->client());
        EXPECT_GT(after.first, before.first) << "no lookup crossed the tunnel";
        EXPECT_EQ(after.second, before.second) << "lookups left through the LAN";
    }
    nft(alwayson::FirewallPlan::removalTransaction());
    nft(std::string("delete table inet ") + kDnsCounters + "\n");

    program.stop();
    EXPECT_TRUE(Command::waitFor([&] { return Command::readFile(resolvConf) == original; }, 20s)) << Command::readFile(resolvConf);
    std::string left;
    EXPECT_TRUE(cleared(left)) << left << logs();
}
