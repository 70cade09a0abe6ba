/*
 * Runs a helper daemon inside the test process and drives it through the manager and connector
 * over a Unix socket in a temporary folder, with fakes for nft and the installer. The fixture's
 * startDaemon() builds the helper, manager() builds a client, and result() turns an asynchronous
 * answer into a bool. The cases cover installation, refusal, requests, status pushes and a helper
 * that stops and comes back. Callbacks arrive on other threads, so the recording fakes guard their
 * data with a mutex.
 */
#include "AlwaysOnVPNHelper/AlwaysOnVPNHelper.h"
#include "AlwaysOnVPNHelper/AlwaysOnVPNHelperPackage.h"
#include "AlwaysOnVPNHelper/AlwaysOnVPNManager.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperConnectionWire.h"
#include "AlwaysOnVPNHelper/HelperLog.h"

#include "platform/system/CodeSignValidator.h"
#include "platform/system/DaemonInstaller.h"
#include "platform/system/ExecutableCheck.h"

#include "testsupport/Command.h"
#include "testsupport/SearchableAncestors.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <fstream>
#include <future>

using namespace alwayson;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Stands in for nft: it keeps the transactions in order and changes no firewall, so a test can
// compare the last one with the expected plan. succeed sets the answer for the runs that follow;
// false also supplies an error text.
class RecordingNft : public NftRunner {
public:
    Result run(const std::string& transaction) override {
        std::lock_guard lock(mutex);
        transactions.push_back(transaction);
        return {succeed, succeed ? "" : "Error: refused"};
    }
    std::string commandText() const override { return "/usr/sbin/nft -f -"; }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return transactions.size();
    }
    std::mutex mutex;
    std::vector<std::string> transactions;
    bool succeed = true;
};

// Puts lines of all three levels into one list, so a text is found whatever level it was logged
// at.
class CapturingLogger : public AlwaysOnVPNHelperLogger {
public:
    void info(const std::string& m) override { add(m); }
    void debug(const std::string& m) override { add(m); }
    void error(const std::string& m) override { add(m); }
    void add(const std::string& m) {
        std::lock_guard lock(mutex);
        lines.push_back(m);
    }
    // Counts lines, not occurrences: a line that holds the part twice adds one.
    int count(const std::string& part) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Plays the application's side of the link and records what the connector tells it. Each callback
// changes the record under the mutex and then wakes a test that waits for it.
class StatusReceiver : public AppConnection {
public:
    void killSwitchStatusUpdated(const nlohmann::json& status) override {
        std::lock_guard lock(mutex);
        received.push_back(status);
        changed.notify_all();
    }
    void helperConnectionLost() override {
        std::lock_guard lock(mutex);
        ++losses;
        changed.notify_all();
    }
    void helperNotPermitted() override {
        std::lock_guard lock(mutex);
        ++notPermitted;
        changed.notify_all();
    }
    // Compares only the newest status and returns false once the limit has passed. The condition
    // is also checked before waiting, so a matching status that came earlier is accepted at once;
    // a test that expects the same status again must clear received first.
    bool waitFor(const nlohmann::json& status, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return !received.empty() && received.back() == status; });
    }
    // The count must match exactly: with two losses recorded, a wait for one runs into its limit.
    bool waitForLosses(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return losses == count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<nlohmann::json> received;
    int losses = 0;
    int notPermitted = 0;
};

class AlwaysOnLinkTest : public ::testing::Test {
public:
    void SetUp() override {
        folder = home.path() / "assistant";
        std::filesystem::create_directories(folder);
        socket = folder / "assistant.sock";
        logger = std::make_shared<CapturingLogger>();
        // The logger and the log sink are shared by the whole process, so each test sets them here
        // and TearDown() puts them back.
        AlwaysOnVPNHelperPackage::setLogger(logger);
        HelperLog::setSink([](const std::string&) {});
    }
    void TearDown() override {
        // The daemon goes first, so that it has stopped before the logger and the sink it writes
        // to are replaced.
        daemon.reset();
        AlwaysOnVPNHelperPackage::setLogger(nullptr);
        HelperLog::setSink({});
    }

    // allowCaller fixes the answer of the caller check for all connections of this daemon. The
    // paths and the nft recorder stay the same from call to call, so a daemon started again within
    // a test finds the files its predecessor left.
    void startDaemon(bool allowCaller = true) {
        AlwaysOnVPNHelper::Options o;
        o.socketPath = socket;
        // Only the owner may connect, which is what lets a process of another user meet a socket
        // that forbids it.
        o.socketMode = 0600;
        o.dataFolder = folder / "data";
        o.predefinedConfiguration = folder / "config.plist";
        o.firewall.rulesFile = folder / "velmora.pf.conf";
        o.firewall.savedRuleset = folder / "data" / "velmora.pf.nft";
        o.firewall.monitorUnit = folder / "units" / "velmora.pf.monitor.service";
        o.firewall.monitorUnitLink = folder / "units" / "multi-user.target.wants" / "velmora.pf.monitor.service";
        o.firewall.nftProgram = "/usr/sbin/nft";
        o.firewall.appProgram = "/usr/bin/Velmora";
        o.version = "4.2.0";
        o.callerCheck = [allowCaller](const platform::PeerCredentials&) { return allowCaller; };
        // An empty optional means no refusal, so without a programCheck set by the test any
        // program is accepted.
        o.programCheck = programCheck ? programCheck : [](const platform::PeerCredentials&) { return std::optional<std::string>(); };
        o.nft = nft;
        // A fixed interface name makes the generated rules the same on every machine, so they can
        // be compared with a plan built for "eth0".
        o.interfaceLookup = [] { return std::string("eth0"); };
        daemon = std::make_unique<AlwaysOnVPNHelper>("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", o);
        daemon->start();
    }

    // The daemon lives in this process, so the connector is told to expect this process's own
    // effective user as its peer. The helper has 3 seconds to answer the version request.
    std::unique_ptr<AlwaysOnVPNManager> manager(std::shared_ptr<HelperInstallerProtocol> installer, std::weak_ptr<AppConnection> app = {},
                                                std::chrono::milliseconds returnCheckInterval = 2s) {
        auto connector = HelperConnector::make(socket, std::move(installer), std::move(app), 3s, ::geteuid(), returnCheckInterval);
        return std::make_unique<AlwaysOnVPNManager>("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", connector,
                                                    nullptr);
    }

    // Runs an asynchronous call and blocks until its answer arrives; a wait of more than 10
    // seconds marks the test as failed.
    template <typename Call>
    bool result(Call call) {
        std::promise<bool> p;
        auto f = p.get_future();
        // Only the first callback may set the promise, since a second set_value() would throw. The
        // counter is shared, so a callback that comes after this function has returned still finds
        // it and leaves p alone.
        auto once = std::make_shared<std::atomic<int>>(0);
        call([&p, once](bool ok) {
            if (once->fetch_add(1) == 0) p.set_value(ok);
        });
        EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
        return f.get();
    }

    testsupport::TempHome home;
    std::filesystem::path folder;
    std::filesystem::path socket;
    std::shared_ptr<CapturingLogger> logger;
    std::shared_ptr<RecordingNft> nft = std::make_shared<RecordingNft>();
    // Copied into the options by startDaemon(), so it must be set beforehand, and a change takes
    // effect only with the next daemon.
    ConnectionHandler::ProgramCheck programCheck;
    std::unique_ptr<AlwaysOnVPNHelper> daemon;
};

// Installs by starting the in-process daemon, as the real installer starts the unit.
class FakeInstaller : public HelperInstallerProtocol {
public:
    explicit FakeInstaller(std::function<bool()> action) : action_(std::move(action)) {}
    bool install() override {
        ++installs;
        return action_();
    }
    // Atomic because install() runs on the connector's queue while the test reads the count from
    // its own thread.
    std::atomic<int> installs{0};

private:
    std::function<bool()> action_;
};

} // namespace

// Each case prepares the socket, sends two requests through one manager and checks both answers,
// the number of installations and the number of refusal lines. The second request shows that a
// working link is used again and that a failure does not lead to another installation.
TEST_F(AlwaysOnLinkTest, InstallsOnlyWhatIsAbsentAndAtMostOncePerRun) {
    struct Case {
        std::string name;
        std::function<void(AlwaysOnLinkTest&)> before;
        std::function<bool(AlwaysOnLinkTest&)> install;  // what the installer does
        std::vector<bool> results;                     // of two requests in a row
        int installs;
        int refusalLines;
    };
    auto startsDaemon = [](AlwaysOnLinkTest& t) {
        t.startDaemon();
        return true;
    };
    const std::vector<Case> cases = {
        {"no socket: installed, then used", [](AlwaysOnLinkTest&) {}, startsDaemon, {true, true}, 1, 0},
        {"stale socket nobody listens on: installed",
         [](AlwaysOnLinkTest& t) {
             // bind() creates the socket file and close() leaves it behind, so a connect finds a
             // file but no listener, which counts as absent.
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strcpy(a.sun_path, t.socket.c_str());
             ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
             ::close(fd);
         },
         [](AlwaysOnLinkTest& t) {
             // The dead file has to go before the daemon starts, because bind() fails on a path
             // that already exists.
             std::filesystem::remove(t.socket);
             t.startDaemon();
             return true;
         },
         {true, true}, 1, 0},
        {"failed installation is not tried again in this run", [](AlwaysOnLinkTest&) {}, [](AlwaysOnLinkTest&) { return false; },
         {false, false}, 1, 0},
        {"a running helper is never installed", [](AlwaysOnLinkTest& t) { t.startDaemon(); }, startsDaemon, {true, true}, 0, 0},
        {"a helper that refuses this user: no installation, one log line",
         [](AlwaysOnLinkTest& t) { t.startDaemon(false); }, startsDaemon, {false, false}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a daemon, a socket file or earlier log lines; otherwise a
        // running helper or an old refusal line would carry over into its counts.
        daemon.reset();
        std::filesystem::remove(socket);
        logger->lines.clear();
        c.before(*this);
        auto installer = std::make_shared<FakeInstaller>([this, &c] { return c.install(*this); });
        // A new manager brings a new connector whose marks for an installation and a logged
        // refusal start clear, so each case is a run of its own.
        auto m = manager(installer);
        std::vector<bool> results;
        for (int i = 0; i < 2; ++i) results.push_back(result([&](auto done) { m->setKillSwitch(false, done); }));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(installer->installs.load(), c.installs);
        EXPECT_EQ(logger->count("refused the connection"), c.refusalLines);
    }
}

// A program whose session began before its user joined the helper's group: the helper
// runs, but its socket refuses this process. Installing cannot help, so nothing is
// installed (no administrator prompt); every request fails at once, and the application is
// told once, so it can ask the member to log in again instead of waiting for a status.
// Root may connect to any socket, so as root the test runs itself again as nobody, whom the
// helper's socket (root's, mode 0600) keeps out.
TEST_F(AlwaysOnLinkTest, HelperThisSessionMayNotReachIsNeverInstalledAndTheApplicationIsTold) {
    // This environment variable marks the child run and carries the path of the parent's socket to
    // it.
    constexpr const char* keptOut = "VELMORA_TEST_HELPER_SOCKET_KEPT_OUT";
    const char* given = std::getenv(keptOut);
    // Without the variable this is the outer run, which starts the daemon. The child must not
    // start one: it would own that socket and could reach it.
    if (!given) {
        startDaemon();
        if (::geteuid() == 0) {
            // The folders on the way, and the test program, are open to nobody: only the
            // socket itself refuses.
            const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
            testsupport::SearchableAncestors reachable({socket, self});
            const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            // The child drops to user and group 65534 without supplementary groups and runs this
            // one test again; timeout ends it after 60 seconds.
            auto run = testsupport::Command::run(
                {"/usr/bin/env", std::string(keptOut) + "=" + socket.string(), "/usr/bin/timeout", "60", "/usr/bin/setpriv",
                 "--reuid=65534", "--regid=65534", "--clear-groups", "--", self, "--gtest_filter=AlwaysOnLinkTest." + name});
            EXPECT_EQ(run.exitCode, 0) << run.output;
            // An exit code of 0 could also come from a filter that matched no test, so the output
            // must show that one test ran and passed.
            EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
            return;
        }
        ::chmod(socket.c_str(), 0);  // its owner kept out as well
    }
    const std::filesystem::path target = given ? std::filesystem::path(given) : socket;
    // Checks the setup itself: unless the socket really refuses this process, the results below
    // would prove nothing about a forbidden helper.
    ASSERT_EQ(platform::DaemonInstaller::reach(target), platform::DaemonInstaller::Reach::forbidden);

    auto installer = std::make_shared<FakeInstaller>([] { return false; });
    auto app = std::make_shared<StatusReceiver>();
    // The expected peer is root, but the attempt ends at the probe of the socket, before a link
    // exists whose peer could be compared.
    auto connector = HelperConnector::make(target, installer, app, 3s, 0);
    AlwaysOnVPNManager m("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", connector, nullptr);
    for (int i = 0; i < 3; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(result([&](auto done) { m.setKillSwitch(true, done); }));
        // Two seconds is less than the connector's answer limit of 3 seconds, so a request that
        // ran into that limit would be caught here.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "a request waited for a helper it cannot reach";
    }
    EXPECT_EQ(installer->installs.load(), 0);
    // The receiver is read directly from here on, so its mutex is taken as in its own methods.
    std::lock_guard lock(app->mutex);
    EXPECT_EQ(app->notPermitted, 1);
    EXPECT_EQ(logger->count("log out and in again"), 1);
}

// The daemon runs as this user while the connector expects the next higher uid, so the version
// reply arrives but the peer check turns it into a refusal. A refusal is not an absence, hence no
// installation.
TEST_F(AlwaysOnLinkTest, HelperServedByAnotherUserIsNotUsed) {
    startDaemon();
    auto installer = std::make_shared<FakeInstaller>([] { return false; });
    auto connector = HelperConnector::make(socket, installer, {}, 3s, ::geteuid() + 1);
    AlwaysOnVPNManager m("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane", connector, nullptr);
    EXPECT_FALSE(result([&](auto done) { m.setKillSwitch(true, done); }));
    EXPECT_EQ(installer->installs.load(), 0);
    EXPECT_GE(logger->count("served by another user"), 1);
    // The daemon may have run a removal by itself. If there is a transaction at all, the last one
    // must be that removal, because the refused request to switch on must not have reached the
    // daemon.
    EXPECT_TRUE(nft->transactions.empty() || nft->transactions.back() == FirewallPlan::removalTransaction());
}

// Takes requests through the client, the socket and the daemon in an order that matters: the
// allowed addresses are stored first, and switching on then builds the rules from them.
TEST_F(AlwaysOnLinkTest, RequestsOverTheSocket) {
    startDaemon();
    auto m = manager(std::make_shared<FakeInstaller>([] { return false; }));
    EXPECT_TRUE(result([&](auto done) { m->updateKillSwitchAllowed({"192.0.2.1", "2001:db8::1"}, done); }));
    // One entry that is no address rejects the whole list. The pair stored by the call before
    // stays in force, as the rules checked further down show.
    EXPECT_FALSE(result([&](auto done) { m->updateKillSwitchAllowed({"192.0.2.1", "1.1.1.1; rm -rf /"}, done); }));
    EXPECT_TRUE(result([&](auto done) { m->setKillSwitch(true, done); }));
    EXPECT_TRUE(result([&](auto done) { m->unpauseKillSwitch([done](bool ok) { done(!ok); }); }));  // no pause yet: false

    std::promise<std::optional<KillSwitchStatus>> status;
    // The callback writes to a local through a reference, which holds because get() below blocks
    // until the status has been set.
    m->getKillSwitchStatus([&](std::optional<KillSwitchStatus> s) { status.set_value(s); });
    EXPECT_EQ(status.get_future().get(), KillSwitchStatus::on());
    EXPECT_EQ(logger->count("[HelperConnectionManager] Did receive kill switch status: ON"), 1);
    // The line is logged before the outcome is known, so the rejected list of two counts as well
    // as the accepted one.
    EXPECT_EQ(logger->count("[HelperConnectionManager] Will update allowed ips (2)"), 2);
    EXPECT_EQ(logger->count("[HelperConnectionManager] Always On VPN did turn on"), 1);

    // The rules on disk and in the transaction carry the stored addresses.
    std::ifstream rules(folder / "velmora.pf.conf");
    std::stringstream text;
    text << rules.rdbuf();
    EXPECT_NE(text.str().find("pass proto { tcp, udp } from any to { 192.0.2.1, 2001:db8::1 }"), std::string::npos);
    // The expected transaction comes from the same plan code, so this checks that the stored
    // addresses and the looked-up interface reached it, not the syntax of the rules.
    EXPECT_EQ(nft->transactions.back(), FirewallPlan::make({"192.0.2.1", "2001:db8::1"}, "eth0")->nftTransaction());

    EXPECT_TRUE(result([&](auto done) { m->setKillSwitch(false, done); }));
    // Switching off must remove the rules file as well as the rules in force.
    EXPECT_FALSE(std::filesystem::exists(folder / "velmora.pf.conf"));
    EXPECT_EQ(nft->transactions.back(), FirewallPlan::removalTransaction());
}

// One daemon and one manager serve all cases while the file changes between requests, so a pass
// also shows that the daemon reads the configuration afresh for each request.
TEST_F(AlwaysOnLinkTest, PredefinedConfiguration) {
    startDaemon();
    auto m = manager(std::make_shared<FakeInstaller>([] { return false; }));
    // Blocks until the callback has run, which is what makes it valid to capture the local promise
    // by reference.
    auto fetch = [&] {
        std::promise<PredefinedConfigResult> p;
        m->getPredefinedConfiguration([&](PredefinedConfigResult r) { p.set_value(r); });
        return p.get_future().get();
    };
    // The third field is the whole organization on success but only the start of the text on
    // failure, since the rest depends on the cause. The literals with a NUL byte need the s
    // suffix: without it the conversion to std::string would stop at that byte.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"no file", std::nullopt, "Configuration file not found."},
        {"organization as text",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>organization</key><string>acme</string>"
         "<key>other</key><integer>3</integer></dict></plist>",
         "acme"},
        {"organization as a number",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>organization</key><integer>7</integer></dict></plist>",
         "Error reading configuration: "},
        {"not a property list", "organization=acme", "Error reading configuration: "},
        // libplist's own reader would end the program on this one.
        {"a NUL byte in the organization",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>organization</key><string>ac\0me</string>"
         "</dict></plist>"s,
         "Error reading configuration: "},
        {"only a NUL byte",
         "<plist version=\"1.0\"><dict><key>organization</key><string>\0</string></dict></plist>"s,
         "Error reading configuration: "},
    };
    for (const auto& [name, file, expected] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove(folder / "config.plist");
        // A case without content writes nothing after the removal above, which gives the daemon a
        // missing file, not an empty one.
        if (file) std::ofstream(folder / "config.plist", std::ios::binary) << *file;
        auto r = fetch();
        if (auto* config = std::get_if<PredefinedConfig>(&r)) EXPECT_EQ(config->organization, expected);
        else EXPECT_EQ(std::get<PredefinedConfigError>(r).localizedDescription().rfind(expected, 0), 0u)
            << std::get<PredefinedConfigError>(r).localizedDescription();
    }
}

TEST_F(AlwaysOnLinkTest, StatusReachesEveryConnectedApplicationAlsoSilentOnes) {
    startDaemon();
    auto silent = std::make_shared<StatusReceiver>();
    auto active = std::make_shared<StatusReceiver>();
    // This client does not change the switch itself, so the status its receiver gets after the
    // other client's request must have been pushed by the daemon.
    auto quiet = manager(std::make_shared<FakeInstaller>([] { return false; }), silent);
    auto m = manager(std::make_shared<FakeInstaller>([] { return false; }), active);
    // Both have connected (the managers connect when made) before the switch goes on.
    EXPECT_TRUE(result([&](auto done) { quiet->getKillSwitchStatus([done](auto s) { done(s.has_value()); }); }));
    EXPECT_TRUE(result([&](auto done) { m->setKillSwitch(true, done); }));
    EXPECT_TRUE(silent->waitFor({{"status", 1}}, 5s));
    EXPECT_TRUE(active->waitFor({{"status", 1}}, 5s));
}

// The daemon pushes nothing while no application is connected; the next one, even one that
// never asks anything, gets the pushes again.
TEST_F(AlwaysOnLinkTest, StatusPushesComeBackForTheNextApplicationAfterAllHaveQuit) {
    startDaemon();
    auto first = std::make_shared<StatusReceiver>();
    auto m = manager(std::make_shared<FakeInstaller>([] { return false; }), first);
    EXPECT_TRUE(result([&](auto done) { m->setKillSwitch(true, done); }));
    EXPECT_TRUE(first->waitFor({{"status", 1}}, 5s));
    m.reset();  // the application quits with the kill switch on

    // A bare link is used instead of a manager because a connector would ask for the version by
    // itself. Nothing is sent on this one, so the status that arrives is a push and not an answer.
    auto link = platform::IpcConnection::connectTo(socket);
    auto silent = std::make_shared<StatusReceiver>();
    link->setMessageHandler([silent](const std::string& method, const nlohmann::json& params, platform::IpcConnection::Reply) {
        if (method == wire::killSwitchStatusUpdated && params.contains("status")) silent->killSwitchStatusUpdated(params["status"]);
    });
    link->resume();
    EXPECT_TRUE(silent->waitFor({{"status", 1}}, 5s));
    link->invalidate();
}

// The reply and the end of the link both try to complete a request; this checks that the caller
// hears of it exactly once, and as a failure.
TEST_F(AlwaysOnLinkTest, RequestWhoseLinkEndsBeforeItsReplyCompletesOnceWithFailure) {
    startDaemon();
    auto m = manager(std::make_shared<FakeInstaller>([] { return false; }));
    EXPECT_TRUE(result([&](auto done) { m->setKillSwitch(true, done); }));
    std::promise<bool> paused;
    // Counts the callbacks beyond the first as well, while only the first touches the promise, so
    // a second one would show up in the count instead of throwing.
    auto calls = std::make_shared<std::atomic<int>>(0);
    m->pauseKillSwitch([&paused, calls](bool ok) {
        if (calls->fetch_add(1) == 0) paused.set_value(ok);
    });
    // The pause holds its reply; the helper goes away meanwhile.
    std::this_thread::sleep_for(300ms);
    // Destroying the daemon ends the link, whose handler calls failPending() and so completes the
    // held request with false.
    daemon.reset();
    auto f = paused.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(f.get());
    // Gives a second completion time to arrive before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls->load(), 1);
}

// The helper stops in the middle of a session and starts again. The application hears that
// the link ended; a change asked for meanwhile is not confirmed; once the helper is back
// the application is told the status the helper reports, without asking anything itself,
// whether the kill switch is on (which the helper pushes) or off (which it does not).
TEST_F(AlwaysOnLinkTest, HelperThatGoesAwayIsReportedAndFollowedWhenItComesBack) {
    startDaemon();
    auto app = std::make_shared<StatusReceiver>();
    auto installer = std::make_shared<FakeInstaller>([] { return false; });
    // The connector looks for the helper every 100 ms here instead of every 2 seconds, which keeps
    // the wait for its return short.
    auto m = manager(installer, app, 100ms);
    ASSERT_TRUE(result([&](auto done) { m->setKillSwitch(true, done); }));
    ASSERT_TRUE(app->waitFor({{"status", 1}}, 5s));

    daemon.reset();
    ASSERT_TRUE(app->waitForLosses(1, 10s));
    // Nobody listens and the installer reports failure, so the request ends with false. It also
    // uses up the one installation of this run, so the return below has to come from the watch.
    EXPECT_FALSE(result([&](auto done) { m->setKillSwitch(false, done); }));
    EXPECT_EQ(logger->count("Helper connection lost"), 1);

    // Back with the state it kept: on. The rules it had in force stay in force.
    startDaemon();
    EXPECT_TRUE(app->waitFor({{"status", 1}}, 10s));
    // The line is logged once the new link has answered, so it is polled for up to 10 seconds: 200
    // rounds of 50 ms. The next request then finds the helper reachable.
    for (int i = 0; i < 200 && logger->count("is back") == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(logger->count("is back"), 1);
    ASSERT_TRUE(result([&](auto done) { m->setKillSwitch(false, done); }));
    // Makes sure that off has arrived as the newest status before the helper stops again.
    ASSERT_TRUE(app->waitFor({{"status", 0}}, 5s));

    // Gone and back with the switch off: nothing is pushed, the status is still learnt.
    daemon.reset();
    ASSERT_TRUE(app->waitForLosses(2, 10s));
    {
        std::lock_guard lock(app->mutex);
        // The newest entry is already off from before the stop; if it stayed, the wait below would
        // be met by it without a word from the new link.
        app->received.clear();
    }
    startDaemon();
    EXPECT_TRUE(app->waitFor({{"status", 0}}, 10s));
    std::lock_guard lock(app->mutex);
    // Two stops give two losses: linking again and fetching the status must not be reported as
    // another one.
    EXPECT_EQ(app->losses, 2);
}

// Only the application program may drive the helper: the real validator, judging by the
// credentials the kernel took at connect, with this test's own effective group as the
// program's, and real processes that connect with another effective group.
TEST_F(AlwaysOnLinkTest, OnlyTheApplicationProgramIsServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a process of another effective group";
    std::mutex logMutex;
    std::vector<std::string> lines;
    HelperLog::setSink([&](const std::string& line) {
        std::lock_guard lock(logMutex);
        lines.push_back(line);
    });
    auto count = [&](const std::string& part) {
        std::lock_guard lock(logMutex);
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
    };
    // Two different lines tell a peer that was judged and turned away from a check that could not
    // be made at all.
    const std::string notValid = "[ConnectionHandler] shouldAcceptNewConnection codesign is not valid";
    const std::string failed = "[ConnectionHandler] shouldAcceptNewConnection codesign validation failed with error: "
                               "Optional(\"CodeSignValidator check failed with error: Optional(\\\"";

    // This process carries the program's group: served.
    programCheck = [v = platform::CodeSignValidator(::getegid())](const platform::PeerCredentials& peer) { return v.refusal(peer); };
    startDaemon();
    auto m = manager(std::make_shared<FakeInstaller>([] { return false; }));
    EXPECT_TRUE(result([&](auto done) { m->updateKillSwitchAllowed({"192.0.2.1"}, done); }));
    EXPECT_EQ(count(notValid), 0);

    // The same user with another effective group (a real process) connects: refused, and
    // the helper hangs up on it before it can send anything.
    const gid_t otherGroup = ::getegid() == 47104 ? 47105 : 47104;
    // An empty recv() means that the helper closed the link and makes the script exit with 0.
    // Received data gives 1, and silence ends after 5 seconds in an exception, which also gives a
    // non-zero code. The supplementary groups are kept, so the effective group is what sets this
    // process apart.
    auto python = testsupport::Command::run(
        {"setpriv", "--regid=" + std::to_string(otherGroup), "--keep-groups", "python3", "-c",
         "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.settimeout(5)\ns.connect(sys.argv[1])\n"
         "sys.exit(0 if s.recv(1)==b'' else 1)",
         socket.string()});
    EXPECT_EQ(python.exitCode, 0) << python.output;
    // The accepted manager added no such line, so the single one belongs to the script's
    // connection.
    EXPECT_EQ(count(notValid), 1);

    // The program's group is another: this process is refused.
    daemon.reset();
    programCheck = [v = platform::CodeSignValidator(otherGroup)](const platform::PeerCredentials& peer) { return v.refusal(peer); };
    startDaemon();
    auto refused = manager(std::make_shared<FakeInstaller>([] { return false; }));
    EXPECT_FALSE(result([&](auto done) { refused->setKillSwitch(false, done); }));
    // The script accounts for the first line, so this manager must have added at least one. The
    // number is a lower bound because a client may connect more than once.
    EXPECT_GE(count(notValid), 2);

    // A machine without the program's group serves nobody.
    daemon.reset();
    programCheck = [v = platform::CodeSignValidator(std::nullopt)](const platform::PeerCredentials& peer) { return v.refusal(peer); };
    startDaemon();
    auto untrusted = manager(std::make_shared<FakeInstaller>([] { return false; }));
    EXPECT_FALSE(result([&](auto done) { untrusted->setKillSwitch(false, done); }));
    // With no group to compare against, the validator reports an error instead of a verdict, so
    // the other message is expected here.
    EXPECT_GE(count(failed), 1);
    // The daemon stops before the sink is replaced, and both happen before the test ends, because
    // the sink writes to the local list and mutex.
    daemon.reset();
    HelperLog::setSink([](const std::string&) {});
}
