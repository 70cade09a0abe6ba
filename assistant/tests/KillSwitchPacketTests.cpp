// The kill switch on real packets: the real daemon and the application's manager
// in a client namespace, joined by veth pairs to a peer namespace (an allowed and an
// other address outside the private ranges, and a private one) and to a third namespace
// over an interface named like a tunnel that carries the default route. Root only;
// every namespace and process is made and removed here.
#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"
#include "AlwaysOnVPNHelper/AlwaysOnVPNManager.h"
#include "AlwaysOnVPNHelper/HelperConnection.h"
#include "AlwaysOnVPNHelper/HelperConnector.h"

#include "platform/system/DaemonInstaller.h"

#include "testsupport/Command.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/network/DynamicStore.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace alwayson;
using namespace std::chrono_literals;
using testsupport::Command;

namespace {

// A program started in a namespace, stopped when the object goes.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::filesystem::path& log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Process() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

class KillSwitchPacketTest : public ::testing::Test {
public:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces, nftables)";
        if (!std::filesystem::exists("/usr/sbin/nft")) GTEST_SKIP() << "needs nftables";
        auto id = std::to_string(::getpid() % 100000);
        client = "aonc" + id;
        peer = "aonp" + id;
        tunnelPeer = "aont" + id;
        tunnelName = "tunk" + id;
        for (const auto& ns : {client, peer, tunnelPeer}) Command::check({"ip", "netns", "add", ns});
        made = true;
        Command::check({"ip", "link", "add", "akc" + id, "netns", client, "type", "veth", "peer", "name", "akp" + id, "netns", peer});
        Command::check({"ip", "link", "add", tunnelName, "netns", client, "type", "veth", "peer", "name", "akt" + id, "netns", tunnelPeer});
        for (const auto& [ns, dev, addresses] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
                 {client, "akc" + id, {"198.51.100.2/24", "203.0.113.2/24", "10.77.0.2/24"}},
                 {peer, "akp" + id, {"198.51.100.1/24", "203.0.113.1/24", "10.77.0.1/24"}},
                 {client, tunnelName, {"100.64.7.2/24"}},
                 {tunnelPeer, "akt" + id, {"100.64.7.1/24"}}}) {
            for (const auto& a : addresses) Command::check({"ip", "-n", ns, "addr", "add", a, "dev", dev});
            Command::check({"ip", "-n", ns, "link", "set", dev, "up"});
            Command::check({"ip", "-n", ns, "link", "set", "lo", "up"});
        }
        Command::check({"ip", "-n", tunnelPeer, "addr", "add", "192.0.2.80/32", "dev", "lo"});
        // IPv6 on the pair, with neighbours fixed: the kill switch lets no neighbour advert
        // through, and the DHCPv6 check is about UDP, not about neighbour discovery.
        Command::check({"ip", "-n", client, "link", "set", "akc" + id, "address", "02:00:00:00:77:02"});
        Command::check({"ip", "-n", peer, "link", "set", "akp" + id, "address", "02:00:00:00:77:01"});
        Command::check({"ip", "-n", client, "addr", "add", "2001:db8:77::2/64", "dev", "akc" + id, "nodad"});
        Command::check({"ip", "-n", peer, "addr", "add", "2001:db8:77::1/64", "dev", "akp" + id, "nodad"});
        Command::check({"ip", "-n", client, "neigh", "replace", "2001:db8:77::1", "lladdr", "02:00:00:00:77:01", "dev", "akc" + id,
                        "nud", "permanent"});
        Command::check({"ip", "-n", peer, "neigh", "replace", "2001:db8:77::2", "lladdr", "02:00:00:00:77:02", "dev", "akp" + id,
                        "nud", "permanent"});
        wiredLink = "akw" + id;
        Command::check({"ip", "-n", client, "route", "add", "default", "via", "100.64.7.1", "dev", tunnelName});
        // A table of someone else's in the client namespace, which the kill switch leaves alone.
        Command::check({"ip", "netns", "exec", client, "nft", "add", "table", "inet", "foreign"});
        Command::check({"ip", "netns", "exec", client, "nft", "add", "chain", "inet", "foreign", "out",
                        "{ type filter hook output priority 10; policy accept; }"});
        // Its rule tracks connections, as any firewall or container tool on a real machine
        // makes the kernel do: flows opened while the kill switch is off have entries.
        Command::check({"ip", "netns", "exec", client, "nft", "add", "rule", "inet", "foreign", "out", "ct", "state", "new",
                        "accept"});
        foreignBefore = Command::check({"ip", "netns", "exec", client, "nft", "list", "table", "inet", "foreign"});
        rootBefore = Command::run({"nft", "list", "ruleset"}).output;

        folder = home.path() / "assistant";
        std::filesystem::create_directories(folder);
        ::chmod(home.path().c_str(), 0755);
        servers.push_back(std::make_unique<Process>(
            std::vector<std::string>{"ip", "netns", "exec", peer, VELMORA_PACKET_PROBE, "serve", "8080", "53", "547"},
            folder / "peer.log"));
        servers.push_back(std::make_unique<Process>(
            std::vector<std::string>{"ip", "netns", "exec", tunnelPeer, VELMORA_PACKET_PROBE, "serve", "8080"}, folder / "tunnel.log"));
        socket = folder / "assistant.sock";
        startDaemon();
        std::this_thread::sleep_for(200ms);  // the probe servers bind
    }

    void startDaemon() {
        daemon = std::make_unique<Process>(
            std::vector<std::string>{"ip", "netns", "exec", client, VELMORA_ASSISTANT_BUILD_PROGRAM, "--socket", socket.string(), "--data",
                                     (folder / "data").string(), "--config", (folder / "config.plist").string(), "--rules-file",
                                     (folder / "velmora.pf.conf").string(), "--unit-folder", (folder / "units").string(),
                                     // This test drives the daemon: its program is the application,
                                     // and its effective group (root's) the program's.
                                     "--app-program", std::filesystem::read_symlink("/proc/self/exe").string(),
                                     "--program-group", std::to_string(::getegid()), "--wired-links",
                                     wiredLink, "--log-stderr"},
            folder / "assistant.log");
        // Listening, not only there: a daemon started again may find its old socket file.
        for (int i = 0; i < 500 && !platform::DaemonInstaller::listenerPresent(socket); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(platform::DaemonInstaller::listenerPresent(socket)) << "the daemon did not start";
    }

    void TearDown() override {
        daemon.reset();
        servers.clear();
        if (made)
            for (const auto& ns : {client, peer, tunnelPeer}) Command::run({"ip", "netns", "del", ns});
    }

    bool passes(const std::string& protocol, const std::string& address, int port) {
        return Command::run({"ip", "netns", "exec", client, VELMORA_PACKET_PROBE, protocol, address, std::to_string(port)}).exitCode == 0;
    }

    // Whether the client gets through before the deadline, trying again after each refusal.
    bool passesWithin(const std::string& protocol, const std::string& address, int port, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (passes(protocol, address, port)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // What the client can reach now, as one line for a readable failure.
    std::string reach() {
        std::string out;
        for (const auto& [name, protocol, address, port] : std::vector<std::tuple<std::string, std::string, std::string, int>>{
                 {"allowed/tcp", "tcp", "198.51.100.1", 8080},
                 {"allowed/udp", "udp", "198.51.100.1", 8080},
                 {"private/tcp", "tcp", "10.77.0.1", 8080},
                 {"private-dns/tcp", "tcp", "10.77.0.1", 53},
                 {"private-dns/udp", "udp", "10.77.0.1", 53},
                 {"tunnel/tcp", "tcp", "192.0.2.80", 8080},
                 {"tunnel/udp", "udp", "192.0.2.80", 8080},
                 {"other/tcp", "tcp", "203.0.113.1", 8080},
                 {"other/udp", "udp", "203.0.113.1", 8080}}) {
            out += name + "=" + (passes(protocol, address, port) ? "pass" : "drop") + " ";
        }
        return out;
    }

    template <typename Call>
    bool result(Call call) {
        std::promise<bool> p;
        auto f = p.get_future();
        call([&p](bool ok) { p.set_value(ok); });
        EXPECT_EQ(f.wait_for(15s), std::future_status::ready);
        return f.get();
    }

    // Starts the probe's push client in the client namespace; its log gets one line (the
    // monotonic time in ns) per message that arrives.
    std::unique_ptr<Process> pushClient(const std::string& protocol, const std::string& address, const std::string& log) {
        return std::make_unique<Process>(std::vector<std::string>{"ip", "netns", "exec", client, VELMORA_PACKET_PROBE, "push",
                                                                  protocol, address, "8080", "30"},
                                         folder / log);
    }

    // The arrival times of a push client's messages.
    std::vector<std::chrono::steady_clock::time_point> arrivals(const std::string& log) {
        std::vector<std::chrono::steady_clock::time_point> times;
        std::ifstream in(folder / log);
        for (long long ns; in >> ns;) times.emplace_back(std::chrono::nanoseconds(ns));
        return times;
    }

    static std::size_t countAfter(const std::vector<std::chrono::steady_clock::time_point>& times,
                                  std::chrono::steady_clock::time_point from) {
        return static_cast<std::size_t>(std::count_if(times.begin(), times.end(), [&](auto t) { return t > from; }));
    }

    testsupport::TempHome home;
    std::string wiredLink;
    std::string client, peer, tunnelPeer, tunnelName;
    bool made = false;
    std::string foreignBefore, rootBefore;
    std::filesystem::path folder, socket;
    std::vector<std::unique_ptr<Process>> servers;
    std::unique_ptr<Process> daemon;
};

class NoInstaller : public HelperInstallerProtocol {
public:
    bool install() override { return false; }
};

// The application's receiver of the daemon's status, and of the link's end.
class StatusReceiver : public AppConnection {
public:
    void killSwitchStatusUpdated(const nlohmann::json& status) override {
        std::lock_guard lock(mutex);
        last = status;
        changed.notify_all();
    }
    void helperConnectionLost() override {
        std::lock_guard lock(mutex);
        ++losses;
        last = nullptr;
        changed.notify_all();
    }
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, condition);
    }
    std::mutex mutex;
    std::condition_variable changed;
    nlohmann::json last;
    int losses = 0;
};

} // namespace

TEST_F(KillSwitchPacketTest, OnPauseUnpauseOff) {
    const std::string everything =
        "allowed/tcp=pass allowed/udp=pass private/tcp=pass private-dns/tcp=pass private-dns/udp=pass tunnel/tcp=pass "
        "tunnel/udp=pass other/tcp=pass other/udp=pass ";
    const std::string killSwitch =
        "allowed/tcp=pass allowed/udp=pass private/tcp=pass private-dns/tcp=drop private-dns/udp=drop tunnel/tcp=pass "
        "tunnel/udp=pass other/tcp=drop other/udp=drop ";
    ASSERT_EQ(reach(), everything);

    auto connector = HelperConnector::make(socket, std::make_shared<NoInstaller>(), {}, 5s);
    AlwaysOnVPNManager manager("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", connector, nullptr);
    ASSERT_TRUE(result([&](auto done) { manager.updateKillSwitchAllowed({"198.51.100.1"}, done); }));
    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(true, done); }));
    EXPECT_EQ(reach(), killSwitch);

    // A short pause, sent over the socket: traffic flows until it ends, when the reply comes.
    auto link = platform::IpcConnection::connectTo(socket);
    auto proxy = std::make_shared<HelperConnection>(link);
    link->setInvalidationHandler([proxy] { proxy->failPending(); });
    link->resume();
    std::promise<bool> pauseEnded;
    // Long enough that a busy machine still sees the open window: the rules change once the
    // daemon has handled the request, which is not a fixed time after it was sent.
    proxy->pauseKillSwitch(8.0, [&](bool ok) { pauseEnded.set_value(ok); });
    EXPECT_TRUE(passesWithin("tcp", "203.0.113.1", 8080, 6s));
    auto ended = pauseEnded.get_future();
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    EXPECT_EQ(reach(), killSwitch);

    // A long pause ended early by an unpause.
    std::promise<bool> longPause;
    proxy->pauseKillSwitch(60.0, [&](bool ok) { longPause.set_value(ok); });
    EXPECT_TRUE(passesWithin("udp", "203.0.113.1", 8080, 20s));
    EXPECT_TRUE(result([&](auto done) { manager.unpauseKillSwitch(done); }));
    auto heldReply = longPause.get_future();
    ASSERT_EQ(heldReply.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(heldReply.get());
    EXPECT_EQ(reach(), killSwitch);

    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(false, done); }));
    EXPECT_EQ(reach(), everything);
    link->invalidate();

    EXPECT_EQ(Command::check({"ip", "netns", "exec", client, "nft", "list", "table", "inet", "foreign"}), foreignBefore);
    EXPECT_EQ(Command::run({"nft", "list", "ruleset"}).output, rootBefore);
    EXPECT_NE(Command::run({"ip", "netns", "exec", client, "nft", "list", "table", "inet", "velmora_killswitch"}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "velmora.pf.conf"));
}

// The daemon stops in the middle of a session with the kill switch on. Its rules stay in
// force; the application hears that the link ended, and a switch-off asked meanwhile is
// not confirmed (nothing changes). Started again, the daemon is found and its status
// reaches the application without a request; turning the switch off then works.
TEST_F(KillSwitchPacketTest, DaemonGoneMidSessionIsReportedAndFollowedWhenBack) {
    const std::string killSwitch =
        "allowed/tcp=pass allowed/udp=pass private/tcp=pass private-dns/tcp=drop private-dns/udp=drop tunnel/tcp=pass "
        "tunnel/udp=pass other/tcp=drop other/udp=drop ";
    auto app = std::make_shared<StatusReceiver>();
    auto connector = HelperConnector::make(socket, std::make_shared<NoInstaller>(), app, 5s, 0, 200ms);
    AlwaysOnVPNManager manager("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", connector, nullptr);
    ASSERT_TRUE(result([&](auto done) { manager.updateKillSwitchAllowed({"198.51.100.1"}, done); }));
    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(true, done); }));
    ASSERT_TRUE(app->waitFor([&] { return app->last == nlohmann::json{{"status", 1}}; }, 10s));

    daemon.reset();
    ASSERT_TRUE(app->waitFor([&] { return app->losses == 1; }, 10s));
    EXPECT_EQ(reach(), killSwitch) << "the rules stay in force";
    EXPECT_FALSE(result([&](auto done) { manager.setKillSwitch(false, done); }));
    EXPECT_EQ(reach(), killSwitch);

    startDaemon();
    EXPECT_TRUE(app->waitFor([&] { return app->last == nlohmann::json{{"status", 1}}; }, 15s));
    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(false, done); }));
    EXPECT_TRUE(passesWithin("tcp", "203.0.113.1", 8080, 10s)) << reach();
    EXPECT_TRUE(app->waitFor([&] { return app->last == nlohmann::json{{"status", 0}}; }, 10s));
    std::lock_guard lock(app->mutex);
    EXPECT_EQ(app->losses, 1);
}

// Flows opened while the kill switch is off, or paused, stop within a second of "on" or
// "unpause" (conntrack is in use in the namespace); a flow to an allowed gateway goes on.
// The peer pushes a message every 50 ms on each flow, so only the rules for incoming
// packets of established flows decide whether they arrive.
TEST_F(KillSwitchPacketTest, FlowsTheRulesRefuseEndWhenTheyComeInForce) {
    auto connector = HelperConnector::make(socket, std::make_shared<NoInstaller>(), {}, 5s);
    AlwaysOnVPNManager manager("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", connector, nullptr);
    ASSERT_TRUE(result([&](auto done) { manager.updateKillSwitchAllowed({"198.51.100.1"}, done); }));
    using Clock = std::chrono::steady_clock;

    struct Phase {
        std::string name;
        std::function<void()> open;   // what holds the flows open
        std::function<bool()> close;  // puts the rules in force
    };
    auto link = platform::IpcConnection::connectTo(socket);
    auto proxy = std::make_shared<HelperConnection>(link);
    link->setInvalidationHandler([proxy] { proxy->failPending(); });
    link->resume();
    std::promise<bool> pauseReply;
    const std::vector<Phase> phases = {
        {"off, then on", [] {}, [&] { return result([&](auto done) { manager.setKillSwitch(true, done); }); }},
        {"paused, then unpaused",
         [&] {
             proxy->pauseKillSwitch(60.0, [&](bool ok) { pauseReply.set_value(ok); });
             ASSERT_TRUE(passesWithin("tcp", "203.0.113.1", 8080, 10s));
         },
         [&] { return result([&](auto done) { manager.unpauseKillSwitch(done); }); }},
    };
    int round = 0;
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        phase.open();
        const std::string tag = std::to_string(++round);
        auto tcp = pushClient("tcp", "203.0.113.1", "push-tcp" + tag);
        auto udp = pushClient("udp", "203.0.113.1", "push-udp" + tag);
        auto allowed = pushClient("udp", "198.51.100.1", "push-allowed" + tag);
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(phase.close());
        const auto inForce = Clock::now();
        std::this_thread::sleep_for(3s);
        tcp.reset();
        udp.reset();
        allowed.reset();
        for (const auto& log : {"push-tcp" + tag, "push-udp" + tag}) {
            auto times = arrivals(log);
            EXPECT_GT(times.size() - countAfter(times, inForce), 3u) << log << ": the flow never ran";
            EXPECT_EQ(countAfter(times, inForce + 1s), 0u) << log << ": still flowing after the rules came";
        }
        EXPECT_GT(countAfter(arrivals("push-allowed" + tag), inForce + 2s), 5u) << "the flow to the allowed gateway was cut";
    }
    auto held = pauseReply.get_future();
    ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(held.get());
    link->invalidate();
    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(false, done); }));
}

// An update of the allowed addresses while the kill switch is on: adding one cuts no flow;
// removing one ends the flows to it within a second, and flows to the addresses still
// allowed go on.
TEST_F(KillSwitchPacketTest, AnUpdateEndsOnlyTheFlowsToAddressesNoLongerAllowed) {
    auto connector = HelperConnector::make(socket, std::make_shared<NoInstaller>(), {}, 5s);
    AlwaysOnVPNManager manager("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", connector, nullptr);
    ASSERT_TRUE(result([&](auto done) { manager.updateKillSwitchAllowed({"198.51.100.1", "203.0.113.1"}, done); }));
    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(true, done); }));
    using Clock = std::chrono::steady_clock;
    auto tcp = pushClient("tcp", "203.0.113.1", "update-tcp");
    auto udp = pushClient("udp", "203.0.113.1", "update-udp");
    auto kept = pushClient("udp", "198.51.100.1", "update-kept");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(result([&](auto done) { manager.updateKillSwitchAllowed({"198.51.100.1", "203.0.113.1", "192.0.2.99"}, done); }));
    const auto widened = Clock::now();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(result([&](auto done) { manager.updateKillSwitchAllowed({"198.51.100.1"}, done); }));
    const auto narrowed = Clock::now();
    std::this_thread::sleep_for(3s);
    tcp.reset();
    udp.reset();
    kept.reset();
    for (const auto& log : {"update-tcp", "update-udp"}) {
        auto times = arrivals(log);
        EXPECT_GT(times.size() - countAfter(times, widened), 3u) << log << ": the flow never ran";
        EXPECT_GT(countAfter(times, widened) - countAfter(times, narrowed), 10u) << log << ": cut when an address was added";
        EXPECT_EQ(countAfter(times, narrowed + 1s), 0u) << log << ": still flowing after its address was removed";
    }
    EXPECT_GT(countAfter(arrivals("update-kept"), narrowed + 2s), 5u) << "the flow to the address still allowed was cut";
    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(false, done); }));
}

// DHCPv6 leaves only for the servers' group: UDP to port 547 of any other IPv6 address is
// dropped while the kill switch is on.
TEST_F(KillSwitchPacketTest, Dhcpv6PortLeadsNowhereElse) {
    EXPECT_TRUE(passes("udp", "2001:db8:77::1", 547)) << "no IPv6 path to the peer at all";
    auto connector = HelperConnector::make(socket, std::make_shared<NoInstaller>(), {}, 5s);
    AlwaysOnVPNManager manager("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", connector, nullptr);
    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(true, done); }));
    EXPECT_FALSE(passes("udp", "2001:db8:77::1", 547));
    EXPECT_FALSE(passes("tcp", "2001:db8:77::1", 547));
    auto rules = Command::check({"ip", "netns", "exec", client, "nft", "list", "chain", "inet", "velmora_killswitch", "output"});
    EXPECT_NE(rules.find("ip6 daddr { ff02::1:2, ff05::1:3 } udp dport 547 accept"), std::string::npos) << rules;
    ASSERT_TRUE(result([&](auto done) { manager.setKillSwitch(false, done); }));
    EXPECT_TRUE(passes("udp", "2001:db8:77::1", 547));
}

// The daemon as built publishes the namespace's network state: a link that comes gets its
// keys in the shared dynamic store, and they go with it.
TEST_F(KillSwitchPacketTest, NetworkStateReachesTheDynamicStore) {
    auto store = platform::DynamicStore::create("assistant-test");
    const std::string linkKey = "State:/Network/Interface/" + wiredLink + "/Link";
    const std::string serviceKey = "Setup:/Network/Service/" + wiredLink + "/Interface";
    auto waitUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return done();
    };
    // A veth pair: its end in the client namespace is the link, counted as wired by name.
    const std::string otherEnd = "akx" + wiredLink.substr(3);
    Command::check({"ip", "link", "add", wiredLink, "netns", client, "type", "veth", "peer", "name", otherEnd, "netns", peer});
    Command::check({"ip", "-n", client, "addr", "add", "192.168.77.2/24", "dev", wiredLink});
    Command::check({"ip", "-n", peer, "link", "set", otherEnd, "up"});
    Command::check({"ip", "-n", client, "link", "set", wiredLink, "up"});
    EXPECT_TRUE(waitUntil([&] {
        auto link = store->copyValue(linkKey);
        return link && link->value("Active", false);
    })) << "no link key";
    auto service = store->copyValue(serviceKey);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->value("DeviceName", ""), wiredLink);
    auto order = store->copyValue("Setup:/Network/Global/IPv4");
    ASSERT_TRUE(order);
    EXPECT_NE(order->dump().find(wiredLink), std::string::npos) << order->dump();

    Command::check({"ip", "-n", client, "link", "del", wiredLink});
    EXPECT_TRUE(waitUntil([&] { return !store->copyValue(linkKey) && !store->copyValue(serviceKey); })) << "keys left behind";
    std::ifstream log(folder / "assistant.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str().find("Cannot read the network state"), std::string::npos) << text.str();
}

// The application program is written into the boot unit and names the only program served:
// anything but an absolute path without control characters to a file only root may change
// stops the daemon before it touches anything.
TEST(AssistantProgram, RefusesAnApplicationProgramItCannotTrust) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the daemon runs as root)";
    testsupport::TempHome home;
    ::chmod(home.path().c_str(), 0755);
    auto othersFile = home.path() / "Velmora-nobody";
    std::ofstream(othersFile) << "#!/bin/sh\n";
    ASSERT_EQ(::chown(othersFile.c_str(), 65534, 65534), 0);
    auto groupWritable = home.path() / "Velmora-group";
    std::ofstream(groupWritable) << "#!/bin/sh\n";
    ::chmod(groupWritable.c_str(), 0775);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"relative", "bin/Velmora"},
        {"a line break", "/usr/bin/Velmora\nExecStartPre=/bin/sh"},
        {"a tab", "/usr/bin/Vel\tmora"},
        {"owned by another user", othersFile.string()},
        {"writable by its group", groupWritable.string()},
    };
    for (const auto& [name, program] : cases) {
        SCOPED_TRACE(name);
        // Bounded: a daemon that wrongly started is stopped after five seconds.
        auto run = Command::run({"timeout", "5", VELMORA_ASSISTANT_BUILD_PROGRAM, "--socket", (home.path() / "s.sock").string(),
                                 "--data", (home.path() / "data").string(), "--rules-file", (home.path() / "rules").string(),
                                 "--unit-folder", (home.path() / "units").string(), "--app-program", program, "--log-stderr"});
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("[AOV Helper] The application program"), std::string::npos) << run.output;
        EXPECT_FALSE(std::filesystem::exists(home.path() / "s.sock"));
    }
}
