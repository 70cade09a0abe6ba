// Real tunnels: wireguard-go on both ends, in namespaces made for each test (needs root).
#include "EngineRun.h"
#include "TunnelLab.h"

#include "FerrowaveEngine/EngineError.h"
#include "FerrowaveEngine/NullDnsConfigurator.h"
#include "FerrowaveEngine/ResolvConfDnsConfigurator.h"
#include "FerrowaveEngine/ResolvedDnsConfigurator.h"
#include "FerrowaveEngine/TunnelEngine.h"
#include "FerrowaveEngine/UapiClient.h"

#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "testsupport/Command.h"
#include "testsupport/LabResolver.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <regex>
#include <fstream>
#include <sstream>
#include <thread>

using namespace ferrowave::engine;
using namespace ferrowave::engine::testing;
using nlohmann::json;

namespace {

// Each test gets its own lab and starts the engine as a separate process, whose output lines it
// reads as the record of what happened. Lines read with nextLine pin the exact order, while
// waitFor lets others come in between.
class TunnelEngineIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!canRunTunnels(why)) {
            GTEST_SKIP() << why;
        }
        lab = std::make_unique<TunnelLab>();
        // Checks the path below the tunnel first, so a broken lab is not mistaken for a broken
        // tunnel. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(lab->inClient({"ping", "-c1", "-W2", "198.18.12.1"}).succeeded()) << "underlay";
    }
    void TearDown() override {
        // The engine goes before the namespaces it runs in. After a skipped SetUp both pointers
        // are null and the resets do nothing.
        run.reset();
        lab.reset();
    }

    json values(const std::string& cidrs, bool includeAll = false, bool excludeLocal = false,
                const std::optional<WireGuardKey>& gatewayPublic = {}) const {
        // The configuration file travels as a string inside the outer JSON, the form in which the
        // provider hands it over. A test that changes a field has to parse that string and dump it
        // again.
        return {{"configFileData", lab->document(cidrs, gatewayPublic).dump(2)},
                {"includeAllNetworks", includeAll},
                {"excludeLocalNetworks", excludeLocal}};
    }

    std::string routeDevice(const std::string& address) const {
        const auto text = lab->ip({"-n", lab->clientNamespace(), "route", "get", address}, false).output;
        const auto at = text.find(" dev ");
        // No device in the answer means no route, given as an empty string that a test can compare
        // with.
        if (at == std::string::npos) {
            return "";
        }
        return text.substr(at + 5, text.find(' ', at + 5) - at - 5);
    }

    // Stops the tunnel, checks the statuses on the way down and that nothing is left.
    void stopAndCheckClean() {
        run->send("stop");
        EXPECT_TRUE(run->waitFor("status disconnecting"));
        // DNS goes back before the disconnected status is reported, so whoever acts on that status
        // finds the old resolver settings in place. The reads from here on are strict: an extra
        // line in between fails the test.
        EXPECT_EQ(run->nextLine(), "dns restore");
        EXPECT_EQ(run->nextLine(), "status disconnected");
        EXPECT_EQ(run->nextLine(), "stopped");
        // The exit codes seen in these tests are 0 for a tunnel stopped on request, 2 for one that
        // failed after its start began, and 1 for a configuration that never came or was refused.
        EXPECT_EQ(run->wait(), 0);
        for (const auto& leftover : lab->clientLeftovers()) {
            ADD_FAILURE() << leftover;
        }
    }

    std::unique_ptr<TunnelLab> lab;
    std::unique_ptr<EngineRun> run;
};

// Streams the content without asking for the size first, as files under /proc report a size of 0.
// A file that cannot be opened gives an empty string, which the check for an ended process further
// down depends on. The NUL bytes between the entries of cmdline and environ are kept, so a search
// covers the entries behind them too.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

TEST_F(TunnelEngineIntegration, SplitTunnelCarriesTrafficAndLeavesNothingBehind) {
    run = std::make_unique<EngineRun>(*lab, values("10.6.12.0/24"));
    EXPECT_EQ(run->nextLine(), "status connecting");
    // The DNS address is the lab document's own. For a split tunnel the line ends here, with no
    // "all-traffic" after it.
    EXPECT_EQ(run->nextLine(), "dns apply ferrowave0 10.6.12.1");
    ASSERT_TRUE(run->waitFor("status connected"));
    // The interface line and the connected status come from two threads, in either order.
    EXPECT_TRUE(std::count(run->lines().begin(), run->lines().end(), "interface ferrowave0") == 1 ||
                run->waitFor("interface ferrowave0", std::chrono::seconds(2)));

    // Shows that the tunnel carries anything at all, so a failure of the full-size ping after it
    // points at the MTU. There 1392 bytes of data, 8 of ICMP header and 20 of IPv4 header make
    // exactly 1420, and "-M do" forbids splitting them.
    EXPECT_TRUE(lab->pingFromClient("10.6.12.1"));
    // A 1420-byte packet fits the tunnel's MTU unfragmented.
    EXPECT_TRUE(lab->inClient({"ping", "-c1", "-W2", "-M", "do", "-s", "1392", "10.6.12.1"}).succeeded());
    EXPECT_EQ(routeDevice("10.6.12.1"), "ferrowave0");
    // The encrypted packets themselves go to this address, so it has to stay on the link outside.
    EXPECT_EQ(routeDevice("198.18.12.1"), lab->clientVeth());
    EXPECT_EQ(routeDevice("203.0.113.9"), "") << "a split tunnel adds no default route";

    // The private key is nowhere in a command line or an environment.
    const auto engines = lab->clientProcesses("wireguard-go");
    // Fatal, because front() on an empty list below would be undefined.
    ASSERT_EQ(engines.size(), 1u);
    for (const auto pid : {engines.front(), run->pid()}) {
        for (const char* file : {"cmdline", "environ"}) {
            const auto text = readFile("/proc/" + std::to_string(pid) + "/" + file);
            EXPECT_EQ(text.find(lab->clientKey().base64()), std::string::npos) << file;
            // The control protocol of WireGuard writes keys in hexadecimal, so the key could leak
            // in that form as well as in the Base64 of the configuration.
            EXPECT_EQ(text.find(lab->clientKey().hex()), std::string::npos) << file;
        }
    }
    stopAndCheckClean();
}

TEST_F(TunnelEngineIntegration, AllTrafficHonoursExcludeLocalAndKeepsTheGatewayOutside) {
    struct Case {
        const char* name;
        std::string cidrs;
        bool includeAll;
        bool excludeLocal;
        std::string localNeighbourDevice; // where 198.18.12.7 (on the local link) goes
    };
    // The third case has both switches off and a default route as its block. It still leaves the
    // local link outside, as the second does, so only include-all without exclude-local draws
    // neighbours into the tunnel.
    const Case cases[] = {
        {"include-all", "", true, false, "ferrowave0"},
        {"include-all, exclude-local", "", true, true, lab->clientVeth()},
        {"default route block", "0.0.0.0/0", false, false, lab->clientVeth()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run = std::make_unique<EngineRun>(*lab, values(c.cidrs, c.includeAll, c.excludeLocal));
        EXPECT_EQ(run->nextLine(), "status connecting");
        // Each of the three cases counts as all traffic for DNS, including the one that gets there
        // by its block and not by the switch.
        EXPECT_EQ(run->nextLine(), "dns apply ferrowave0 10.6.12.1 all-traffic");
        ASSERT_TRUE(run->waitFor("status connected"));
        EXPECT_TRUE(lab->pingFromClient("10.6.12.1"));
        EXPECT_EQ(routeDevice("203.0.113.9"), "ferrowave0");
        EXPECT_EQ(routeDevice("198.18.12.1"), lab->clientVeth());
        EXPECT_EQ(routeDevice("198.18.12.7"), c.localNeighbourDevice);
        // Run within the loop, so a rule left by one case is reported under that case's name and
        // does not distort the next.
        stopAndCheckClean();
        run.reset();
    }
}

TEST_F(TunnelEngineIntegration, WrongGatewayKeyFailsAfterTheHandshakeTimeout) {
    // A well-formed key that is not the gateway's. The gateway cannot read a handshake made for
    // another key and stays silent, so the client has nothing but its timeout to go by.
    const auto stranger = WireGuardKey::generatePrivate().publicKey();
    // 1.5 seconds for the handshake keeps the test short and well inside the 10 seconds allowed
    // for the next line below.
    run = std::make_unique<EngineRun>(*lab, values("10.6.12.0/24", false, false, stranger),
                                      std::vector<std::string>{"--handshake-timeout-ms", "1500"});
    EXPECT_EQ(run->nextLine(), "status connecting");
    EXPECT_EQ(run->nextLine(), "dns apply ferrowave0 10.6.12.1");
    // Read strictly here: with no handshake there is no connected status that could arrive before
    // it.
    EXPECT_EQ(run->nextLine(), "interface ferrowave0");
    EXPECT_EQ(run->nextLine(std::chrono::seconds(10)), "dns restore");
    const auto failure = run->nextLine();
    ASSERT_TRUE(failure);
    // rfind with position 0 matches only at the start of the line, so the text after the gateway's
    // address is left open.
    EXPECT_EQ(failure->rfind("status disconnected handshakeTimedOut: no handshake with the gateway 198.18.12.1:51820", 0), 0u)
        << *failure;
    EXPECT_EQ(run->wait(), 2);
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
}

TEST_F(TunnelEngineIntegration, EngineThatDiesIsReportedAndCleanedUp) {
    run = std::make_unique<EngineRun>(*lab, values("", true, false));
    ASSERT_TRUE(run->waitFor("status connected"));
    const auto engines = lab->clientProcesses("wireguard-go");
    ASSERT_EQ(engines.size(), 1u);
    ::kill(engines.front(), SIGKILL);
    // The line returned is longer than the text waited for; the reason behind it is checked next.
    const auto failure = run->waitFor("status disconnected");
    ASSERT_TRUE(failure);
    // A process killed with SIGKILL cannot report anything itself, so the engine has to notice its
    // end and give the reason.
    EXPECT_EQ(failure->rfind("status disconnected engineExited", 0), 0u) << *failure;
    EXPECT_EQ(run->wait(), 2);
    // With the TUN device gone, the rules would send every packet nowhere: they must be gone too.
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
}

TEST_F(TunnelEngineIntegration, AKilledEngineTakesWireGuardGoAlongAndItsLeftoversDoNotBlockTheNextStart) {
    run = std::make_unique<EngineRun>(*lab, values("", true, true));
    ASSERT_TRUE(run->waitFor("status connected"));
    ::kill(run->pid(), SIGKILL);
    // The engine was killed by a signal and has no exit code of its own, which wait reports as -1.
    EXPECT_EQ(run->wait(), -1);
    run.reset();
    // wireguard-go ends a moment after its engine, so its absence is polled for and not expected
    // at once.
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) { // at most 3 s
        gone = lab->clientProcesses("wireguard-go").empty();
        if (!gone) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(gone) << "wireguard-go outlived its engine";
    // Guards the second half: had nothing been left, the next start would prove nothing about
    // coping with leftovers.
    EXPECT_FALSE(lab->clientLeftovers().empty()) << "a killed engine cannot take its rules back";

    // The same settings as before, so the new rules and routes want the very places that the old
    // ones still occupy.
    run = std::make_unique<EngineRun>(*lab, values("", true, true));
    // On a failure the engine's last line is shown, which is where it gives its reason.
    ASSERT_TRUE(run->waitFor("status connected")) << (run->lines().empty() ? "" : run->lines().back());
    EXPECT_TRUE(lab->pingFromClient("10.6.12.1"));
    stopAndCheckClean();
}

// wireguard-go started ahead (prepare) carries the tunnel the start brings; one that ended
// meanwhile is replaced; and with no start it goes again, leaving nothing.
TEST_F(TunnelEngineIntegration, WireGuardGoStartedAheadServesTheStartOrGoesWithoutOne) {
    // The wireguard-go the prepared engine started, once it runs.
    const auto startedAhead = [this]() -> std::optional<pid_t> {
        for (int i = 0; i < 500; ++i) { // at most 5 s
            const auto engines = lab->clientProcesses("wireguard-go");
            // Exactly one, so a process still on its way out beside a new one is waited for and
            // not returned by mistake.
            if (engines.size() == 1) {
                return engines.front();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    };

    // It serves the start: the same process, given the key, address and routes only now.
    run = std::make_unique<EngineRun>(*lab, nullptr, std::vector<std::string>{"--prepare"});
    auto ahead = startedAhead();
    ASSERT_TRUE(ahead);
    // The process shows up before it has made its device. The pause lets it do so, and it also
    // gives an address or route set too early the time to appear, so that their absence below
    // means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(lab->ip({"-n", lab->clientNamespace(), "link", "show", "ferrowave0"}).succeeded());
    EXPECT_EQ(lab->ip({"-n", lab->clientNamespace(), "address", "show"}).output.find("10.6.12.2"), std::string::npos)
        << "an address before the start";
    EXPECT_NE(routeDevice("10.6.12.1"), "ferrowave0") << "a route before the start";
    // dump without an indent gives a single line: the line breaks inside the configuration string
    // are written as escapes.
    run->send(values("10.6.12.0/24").dump());
    ASSERT_TRUE(run->waitFor("status connected"));
    // Comparing the whole list shows both that the process from before serves the tunnel and that
    // no second one was started next to it.
    EXPECT_EQ(lab->clientProcesses("wireguard-go"), std::vector<pid_t>{*ahead});
    EXPECT_TRUE(lab->pingFromClient("10.6.12.1"));
    stopAndCheckClean();

    // One that ended before the start is replaced by one started then.
    run = std::make_unique<EngineRun>(*lab, nullptr, std::vector<std::string>{"--prepare"});
    ahead = startedAhead();
    ASSERT_TRUE(ahead);
    ::kill(*ahead, SIGKILL);
    // Ended once its parent, the engine, can reap it (a zombie with no thread left) and its
    // device is gone.
    const auto ended = [this, pid = *ahead] {
        // An empty text means that the process entry is gone altogether. A zombie still has its
        // entry, and its first thread can show as one while others are still ending, hence the
        // thread count of 1.
        const auto status = readFile("/proc/" + std::to_string(pid) + "/status");
        return (status.empty() || (status.find("State:\tZ") != std::string::npos &&
                                   status.find("Threads:\t1\n") != std::string::npos)) &&
               !lab->ip({"-n", lab->clientNamespace(), "link", "show", "ferrowave0"}, false).succeeded();
    };
    for (int i = 0; i < 300 && !ended(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more after the loop, which also ends when its 300 rounds run out.
    ASSERT_TRUE(ended());
    run->send(values("10.6.12.0/24").dump());
    ASSERT_TRUE(run->waitFor("status connected")) << (run->lines().empty() ? "" : run->lines().back());
    const auto serving = lab->clientProcesses("wireguard-go");
    ASSERT_EQ(serving.size(), 1u);
    // A different process number proves the replacement; the ping after it shows that the new one
    // really carries the tunnel.
    EXPECT_NE(serving.front(), *ahead);
    EXPECT_TRUE(lab->pingFromClient("10.6.12.1"));
    stopAndCheckClean();

    // No start comes: the engine's end takes it down with its TUN device and control socket.
    run = std::make_unique<EngineRun>(*lab, nullptr, std::vector<std::string>{"--prepare"});
    ASSERT_TRUE(startedAhead());
    // The engine is still waiting for its configuration, so this ends it as invalidConfiguration
    // with code 1, and not with the 0 of a tunnel that was up.
    run->send("stop");
    EXPECT_TRUE(run->waitFor("status disconnected invalidConfiguration"));
    EXPECT_EQ(run->wait(), 1);
    for (const auto& leftover : lab->clientLeftovers()) {
        ADD_FAILURE() << leftover;
    }
}

TEST_F(TunnelEngineIntegration, RefusedConfigurationStartsNothing) {
    auto bad = values("10.6.12.0/24");
    auto doc = lab->document("10.6.12.0/24");
    // Only the peer's key is spoilt, so the refusal can be traced to this field, and the message
    // has to name it.
    doc["peer"]["public_key"] = "not a key";
    bad["configFileData"] = doc.dump();
    run = std::make_unique<EngineRun>(*lab, bad);
    // The very first line is already the refusal. No "status connecting" comes before it, because
    // the configuration is checked before anything is started.
    const auto line = run->nextLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "status disconnected invalidConfiguration: Ferrowave configuration refused: "
                     "\"peer/public_key\" is not a 32-byte Base64 key");
    EXPECT_EQ(run->wait(), 1);
    EXPECT_TRUE(lab->clientLeftovers().empty());
}

TEST_F(TunnelEngineIntegration, TwoEnginesWithTheSameInterfaceNameKeepTheirOwnControlSockets) {
    // The gateway already runs a wg0; a second wg0 in the client namespace from this same
    // process must get a control socket of its own.
    WireGuardGoProcess::Options options;
    // The test starts wireguard-go directly here, without an engine process around it, to reach
    // its control socket itself.
    options.executable = *CommandRunner::findExecutable("wireguard-go");
    options.interfaceName = "wg0";
    options.runtimeFolder = lab->folder() / "second-run";
    options.networkNamespace = "/run/netns/" + lab->clientNamespace();
    WireGuardGoProcess second(options);
    second.start();
    std::string lines = "listen_port=41999";
    UapiClient(second.socketPath()).set(lines);
    // Reading back the port set just before shows that the socket at this path accepts changes and
    // reports them. 41999 is simply a value to recognise.
    EXPECT_EQ(UapiClient(second.socketPath()).get().listenPort, 41999);
    EXPECT_TRUE(lab->ip({"-n", lab->clientNamespace(), "link", "show", "wg0"}).succeeded());
    EXPECT_TRUE(second.stop());
    // The folder did not exist in the lab before, so stop has to remove the folder as well as the
    // socket in it.
    EXPECT_FALSE(std::filesystem::exists(options.runtimeFolder));
    EXPECT_FALSE(lab->ip({"-n", lab->clientNamespace(), "link", "show", "wg0"}, false).succeeded());
}

TEST_F(TunnelEngineIntegration, ControlSocketRefusesABadKey) {
    WireGuardGoProcess::Options options;
    options.executable = *CommandRunner::findExecutable("wireguard-go");
    options.interfaceName = "wg1";
    options.runtimeFolder = lab->folder() / "bad-key-run";
    options.networkNamespace = "/run/netns/" + lab->clientNamespace();
    WireGuardGoProcess process(options);
    process.start();
    // The protocol expects the key as hexadecimal digits, and "zz" has none.
    std::string lines = "private_key=zz";
    try {
        UapiClient(process.socketPath()).set(lines);
        ADD_FAILURE() << "accepted";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), EngineErrorCode::controlFailed);
        // The reply of the control protocol ends in an errno line, and the error passes that on,
        // so the cause can be read from the message.
        EXPECT_NE(std::string(error.what()).find("errno"), std::string::npos) << error.what();
    }
    process.stop();
}

// Needs neither root nor a lab, since the start fails before it touches the network.
TEST(TunnelEngine, MissingWireGuardGoFailsTheStartAndSaysSo) {
    ProviderConfiguration provider;
    // The peer's key is in fact another private key in Base64. That is enough here, because the
    // parser asks for 32 bytes and no handshake takes place. Blocks and DNS servers are left out,
    // which the parser accepts.
    provider.configFileData = nlohmann::json{
        {"interface", {{"private_key", WireGuardKey::generatePrivate().base64()}, {"address", "10.6.12.2/32"}}},
        {"peer", {{"public_key", WireGuardKey::generatePrivate().base64()}, {"endpoint", "198.18.12.1:51820"}}}}
                                  .dump();
    EngineOptions options;
    options.wireguardGo = "/nonexistent/wireguard-go";
    TunnelEngine engine(options, std::make_shared<NullDnsConfigurator>());
    std::vector<std::string> seen;
    try {
        // The callback gets each status with its error, if there is one. A failed start is
        // reported both through it and by the exception, and the test pins both.
        engine.start(EngineConfiguration::fromProvider(provider),
                     [&](TunnelStatus status, const std::optional<EngineError>& error) {
                         seen.push_back(std::string(toString(status)) + (error ? std::string(" ") + toString(error->code()) : ""));
                     });
        ADD_FAILURE() << "started";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.code(), EngineErrorCode::engineUnavailable);
        EXPECT_STREQ(error.what(), "wireguard-go is not installed");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"connecting", "disconnected engineUnavailable"}));
    EXPECT_EQ(engine.status(), TunnelStatus::disconnected);
    // A failed start leaves no name behind that could be taken for a live interface.
    EXPECT_EQ(engine.interfaceName(), "");
    engine.stop(); // nothing to stop: no status
    EXPECT_EQ(seen.size(), 2u);
}

// The child that is to become wireguard-go says which step failed, and the engine goes on
// as it was; the next start works.
TEST_F(TunnelEngineIntegration, AChildThatCannotBecomeWireGuardGoSaysWhyAndLeavesTheEngineAsItWas) {
    const auto notAProgram = lab->folder() / "not-a-program";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is used. A file made this way has no execute permission.
    std::ofstream(notAProgram) << "plain text\n";
    struct Case {
        const char* name;
        std::filesystem::path executable;
        std::filesystem::path networkNamespace;
        std::string why;
    };
    // The same plain file serves both cases. As a namespace it is refused by setns with "Invalid
    // argument"; as a program it is refused by exec with "Permission denied", which holds for root
    // too when no execute bit is set. The message names the step, so the two can be told apart.
    const std::vector<Case> cases{
        {"not a namespace", *CommandRunner::findExecutable("wireguard-go"), notAProgram,
         "wireguard-go could not start: joining the network namespace: Invalid argument"},
        {"not a program", notAProgram, "/run/netns/" + lab->clientNamespace(),
         "wireguard-go could not start: starting wireguard-go: Permission denied"},
    };
    for (const auto& c : cases) {
        WireGuardGoProcess::Options options;
        options.executable = c.executable;
        options.interfaceName = "wg2";
        options.runtimeFolder = lab->folder() / "failing-run";
        options.networkNamespace = c.networkNamespace;
        WireGuardGoProcess process(options);
        try {
            process.start();
            ADD_FAILURE() << c.name << ": started";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.code(), EngineErrorCode::engineUnavailable) << c.name;
            EXPECT_EQ(std::string(error.what()), c.why) << c.name;
        }
        EXPECT_FALSE(process.isRunning()) << c.name;
        // The folder is cleaned up although the start threw and stop was never called. The second
        // case uses the same one again.
        EXPECT_FALSE(std::filesystem::exists(options.runtimeFolder)) << c.name;
    }
    // Started from the lab as usual, to show that the failed attempts left nothing in the
    // namespace that blocks a tunnel.
    run = std::make_unique<EngineRun>(*lab, values("10.6.12.0/24"));
    ASSERT_TRUE(run->waitFor("status connected"));
    stopAndCheckClean();
}

namespace {

// DNS packets that left the client namespace through the tunnel (ferrowave*) and through
// any other link, counted by an nftables table of the test's own ahead of any filter.
std::pair<long, long> dnsPackets(const TunnelLab& lab) {
    const auto text = lab.inClient({"nft", "list", "table", "inet", "velmora_dns_path"}).output;
    static const std::regex counter(R"(counter packets (\d+))");
    std::vector<long> counts;
    // The counters come in the order of the rules in the table: first the tunnel's, then the one
    // for other links.
    for (std::sregex_iterator it(text.begin(), text.end(), counter), end; it != end; ++it) counts.push_back(std::stol((*it)[1]));
    // If the table is missing, both values are -1. The check that the first one grew then fails,
    // so a broken count cannot pass for a lookup that stayed in the tunnel.
    return counts.size() == 2 ? std::pair{counts[0], counts[1]} : std::pair{-1L, -1L};
}

void nft(const TunnelLab& lab, const std::string& rules) {
    // One file, written anew for each call. With -f nft applies it as a whole or not at all, so a
    // faulty rule leaves no half of a table behind.
    const auto file = lab.folder() / "rules.nft";
    std::ofstream(file) << rules;
    const auto result = lab.inClient({"nft", "-f", file.string()});
    EXPECT_TRUE(result.succeeded()) << result.errors << rules;
}

// A member's (nobody's) lookup with the resolver file the engine wrote; the address, or
// empty when it failed.
std::string lookUp(const TunnelLab& lab, const std::filesystem::path& resolvConf) {
    // The mount namespace of its own keeps the bind over /etc/resolv.conf away from the rest of
    // the machine. Mounting needs root, so the change to user 65534 comes after it. The two
    // arguments behind the script are its $0, the resolver file, and its $1, the name to look up.
    const auto text = testsupport::Command::run({"timeout", "20", "ip", "netns", "exec", lab.clientNamespace(), "unshare",
                                                 "--mount", "sh", "-c",
                                                 "mount --bind \"$0\" /etc/resolv.conf && exec setpriv --reuid=65534 "
                                                 "--regid=65534 --clear-groups getent ahostsv4 \"$1\"",
                                                 resolvConf.string(), testsupport::LabResolver::labName})
                          .output;
    // getent puts the address first on its line. With no output there is no separator either, and
    // substr returns the empty text.
    return text.substr(0, text.find_first_of(" \t\n"));
}

} // namespace

// Without systemd-resolved the engine writes the tunnel's DNS servers into the resolver file,
// and they are reached through the tunnel whatever it routes, while the LAN also leads to
// them: a member's lookup is answered and none of its packets leaves through the LAN. With
// the kill switch on, which lets DNS out only through a tunnel, it is answered still. When
// the tunnel ends, the file is the one from before.
TEST_F(TunnelEngineIntegration, TheTunnelsDnsServersAreAskedThroughItAlsoUnderTheKillSwitch) {
    if (ResolvedDnsConfigurator::isAvailable()) GTEST_SKIP() << "systemd-resolved runs here";
    testsupport::LabResolver resolver(lab->gatewayNamespace(), {"1.1.1.1"}, {{testsupport::LabResolver::labName, "198.18.12.1"}});
    // With this route a lookup that leaked to the LAN would reach the same resolver and be
    // answered as well. The answer alone therefore proves nothing, and the packet counters below
    // decide.
    lab->inClient({"ip", "route", "add", "default", "via", "198.18.12.1"});
    // The chain only counts and lets everything pass. Its early priority means that a packet the
    // kill switch goes on to drop is still counted as an attempt to leave.
    nft(*lab, "table inet velmora_dns_path {\n\tchain output {\n\t\ttype filter hook output priority -300; policy accept;\n"
              "\t\tmeta l4proto { tcp, udp } th dport 53 oifname \"ferrowave*\" counter\n"
              "\t\tmeta l4proto { tcp, udp } th dport 53 oifname != \"ferrowave*\" counter\n\t}\n}\n");
    const auto resolvConf = ResolvConfDnsConfigurator::defaultPaths().resolvConf;
    std::filesystem::create_directories(resolvConf.parent_path());
    // Names a server other than the tunnel's, so the file from before and the one written by the
    // engine cannot be confused.
    const std::string original = "nameserver 198.18.12.1\n";
    std::ofstream(resolvConf) << original;
    ::chmod(resolvConf.c_str(), 0644);

    struct Case {
        const char* name;
        std::string cidrs;
        bool includeAll;
    };
    const Case cases[] = {{"split tunnel", "10.6.12.0/24", false}, {"all traffic", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto provider = values(c.cidrs, c.includeAll);
        auto document = json::parse(provider["configFileData"].get<std::string>());
        document["interface"]["dns"] = "1.1.1.1";
        provider["configFileData"] = document.dump();
        run = std::make_unique<EngineRun>(*lab, provider, std::vector<std::string>{}, false);
        ASSERT_TRUE(run->waitFor("status connected")) << ::testing::PrintToString(run->lines());
        EXPECT_NE(readFile(resolvConf.string()).find("nameserver 1.1.1.1\n"), std::string::npos) << readFile(resolvConf.string());

        for (const bool killSwitch : {false, true}) {
            SCOPED_TRACE(killSwitch ? "kill switch on" : "kill switch off");
            if (killSwitch) {
                // Made for the same gateway and interface name as the tunnel that is already up,
                // so the rules arrive while it is running.
                auto plan = alwayson::FirewallPlan::make({"198.18.12.1"}, "ferrowave0");
                ASSERT_TRUE(plan);
                nft(*lab, plan->nftTransaction());
            }
            // The counters run on through all the rounds, so only the difference across one lookup
            // says anything.
            const auto before = dnsPackets(*lab);
            EXPECT_EQ(lookUp(*lab, resolvConf), "198.18.12.1");
            const auto after = dnsPackets(*lab);
            // Only growth is asked for, as one lookup may take several packets.
            EXPECT_GT(after.first, before.first) << "no lookup crossed the tunnel";
            EXPECT_EQ(after.second, before.second) << "lookups left through the LAN";
        }
        // Taken away before the tunnel stops, so the next case begins without a kill switch.
        nft(*lab, alwayson::FirewallPlan::removalTransaction());

        run->send("stop");
        EXPECT_TRUE(run->waitFor("stopped"));
        EXPECT_EQ(run->wait(), 0);
        run.reset();
        // Compared in full, so a line left over or lost by the engine shows up too.
        EXPECT_EQ(readFile(resolvConf.string()), original);
    }
    nft(*lab, "delete table inet velmora_dns_path\n");
}
