// The application's side of the helper link against a helper played in this process
// over a real socket: installation, the one-time completion, status mapping, failures.
#include "OpenVPNHelperSDK/HelperInstaller.h"
#include "testsupport/MainQueueWait.h"
#include "OpenVPNHelperSDK/OpenVPNHelperAppConnection.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "OpenVPNHelperSDK/OpenVPNHelperServiceConnection.h"
#include "OpenVPNHelperSDK/OpenVPNManager.h"

#include "testsupport/TempHome.h"

#include <platform/ipc/IpcListener.h>
#include <platform/concurrency/RunLoop.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

using namespace openvpnhelper;
using namespace std::chrono_literals;
using Case = OpenVPNManagerStatus::Case;

namespace {

struct MemoryLogger : OpenVPNHelperSDKLogger {
    std::mutex m;
    std::vector<std::string> lines;
    void info(const std::string& s) override { add(s); }
    void debug(const std::string& s) override { add(s); }
    void error(const std::string& s) override { add(s); }
    void add(const std::string& s) {
        std::lock_guard l(m);
        lines.push_back(s);
    }
    int count(const std::string& s) {
        std::lock_guard l(m);
        return static_cast<int>(std::count(lines.begin(), lines.end(), s));
    }
};

// Plays the helper: answers the version, records connects and disconnects, and can
// push any event to the applications.
class FakeHelper {
public:
    FakeHelper(std::filesystem::path path, bool refuse = false) : path_(std::move(path)), refuse_(refuse) {}
    void start() {
        listener_ = platform::IpcListener::make(path_);
        listener_->setAcceptHandler([this](const platform::IpcConnectionPtr& c) {
            if (refuse_) return false;
            c->setMessageHandler([this](const std::string& method, const nlohmann::json& p, const platform::IpcConnection::Reply& reply) {
                std::lock_guard l(m_);
                calls_.push_back(method);
                if (method == OpenVPNHelperServiceConnection::helperVersionMethod) {
                    if (holdVersion) heldVersionReplies_.push_back(reply);
                    else reply({{"version", version}});
                }
                if (method == OpenVPNHelperServiceConnection::connectMethod) {
                    lastConnect_ = p;
                    if (failConnect) reply({{"error", HelperErrorInfo{"Driver.ConnectError", 1, "Bad format of config."}.toJson()}});
                }
            });
            c->resume();
            std::lock_guard l(m_);
            apps_.push_back(c);
            return true;
        });
        listener_->resume();
    }
    void push(const std::string& method, nlohmann::json p) {
        std::lock_guard l(m_);
        for (auto& a : apps_) a->send(method, p);
    }
    void crash() {
        listener_->invalidate();
        std::lock_guard l(m_);
        for (auto& a : apps_) a->invalidate();
        apps_.clear();
    }
    // Answers the version requests held so far (holdVersion) and every later one at once.
    void answerHeldVersions() {
        std::lock_guard l(m_);
        holdVersion = false;
        for (auto& reply : heldVersionReplies_) reply({{"version", version}});
        heldVersionReplies_.clear();
    }
    std::size_t links() {
        std::lock_guard l(m_);
        return apps_.size();
    }
    int callCount(const std::string& method) {
        std::lock_guard l(m_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), method));
    }
    nlohmann::json lastConnect() {
        std::lock_guard l(m_);
        return lastConnect_;
    }
    std::string version = "3.3.1";
    std::atomic<bool> failConnect{false};
    // Version requests wait for answerHeldVersions(), as from a helper slow to answer.
    std::atomic<bool> holdVersion{false};

private:
    std::filesystem::path path_;
    bool refuse_;
    std::shared_ptr<platform::IpcListener> listener_;
    std::mutex m_;
    std::vector<platform::IpcConnectionPtr> apps_;
    std::vector<std::string> calls_;
    std::vector<platform::IpcConnection::Reply> heldVersionReplies_;
    nlohmann::json lastConnect_;
};

struct CountingInstaller : HelperInstaller {
    std::function<bool()> action;
    std::atomic<int> calls{0};
    bool installHelper() override {
        ++calls;
        return action ? action() : false;
    }
};

struct Observer : OpenVPNManagerStatusObserver, OpenVPNManagerDelegate {
    std::mutex m;
    std::vector<OpenVPNManagerStatus> seen;
    std::atomic<int> failures{0};
    void openVPNManagerStatusDidChange(const OpenVPNManagerStatus& s) override {
        std::lock_guard l(m);
        seen.push_back(s);
    }
    void didFailToConnectToVPN() override { ++failures; }
    std::vector<Case> kinds() {
        std::lock_guard l(m);
        std::vector<Case> k;
        for (auto& s : seen) k.push_back(s.kind);
        return k;
    }
    OpenVPNManagerStatus last() {
        std::lock_guard l(m);
        return seen.back();
    }
};

// A process of another user listening on a socket path: it accepts one connection and
// reports how many bytes arrived on it before the other end closed (or 5 s passed).
class SquatterProcess {
public:
    SquatterProcess(const std::filesystem::path& socketPath, uid_t uid, gid_t gid) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        int ready[2], result[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only plain system calls here: the parent has threads.
            ::close(ready[0]);
            ::close(result[0]);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
            int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                ::listen(listener, 4) != 0) {
                ::_exit(3);
            }
            char ok = 'r';
            if (::write(ready[1], &ok, 1) != 1) ::_exit(4);
            long total = 0;
            pollfd waitFor{listener, POLLIN, 0};
            if (::poll(&waitFor, 1, 5000) == 1) {
                int peer = ::accept(listener, nullptr, nullptr);
                char buffer[4096];
                for (int round = 0; peer >= 0 && round < 100; ++round) {
                    pollfd p{peer, POLLIN, 0};
                    if (::poll(&p, 1, 5000) != 1) break;
                    ssize_t n = ::read(peer, buffer, sizeof(buffer));
                    if (n <= 0) break;
                    total += n;
                }
            }
            if (::write(result[1], &total, sizeof(total)) != sizeof(total)) ::_exit(5);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(result[1]);
        resultFd_ = result[0];
        char ok = 0;
        listening_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1;
        ::close(ready[0]);
    }
    ~SquatterProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (resultFd_ >= 0) ::close(resultFd_);
    }
    bool listening() const { return listening_; }
    // The bytes the squatter received; -1 when it never said.
    long bytesReceived() {
        long total = -1;
        if (::read(resultFd_, &total, sizeof(total)) != sizeof(total)) return -1;
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return total;
    }

private:
    pid_t pid_ = -1;
    int resultFd_ = -1;
    bool listening_ = false;
};

class HelperLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = std::make_shared<MemoryLogger>();
        OpenVPNHelperSDK::setLogger(logger_);
        resources_ = home_.path() / "res";
        std::filesystem::create_directories(resources_);
        std::ofstream(resources_ / "ca.crt") << "CA";
        std::ofstream(resources_ / "tls-auth.key") << "KEY";
        installer_ = std::make_shared<CountingInstaller>();
    }
    void TearDown() override { OpenVPNHelperSDK::setLogger(nullptr); }

    std::shared_ptr<OpenVPNManager> makeManager(std::optional<std::filesystem::path> socketPath = std::nullopt) {
        OpenVPNManagerOptions o;
        o.socketPath = socketPath.value_or(socket());
        o.templateResources = resources_;
        o.installer = installer_;
        auto m = OpenVPNManager::make("com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane", o);
        m->registerStatusObserver(observer_);
        m->setDelegate(observer_);
        return m;
    }
    std::filesystem::path socket() const { return home_.path() / "helper.sock"; }
    OpenVPNConnectionConfig config(std::string server = "203.0.113.5") const {
        return OpenVPNConnectionConfig(std::nullopt, std::move(server), OpenVPNConnectionProtocol::udp,
                                       std::vector<std::string>{"10.0.0.53"}, std::nullopt, "user", "pw", "tag-1");
    }
    std::string line(const std::string& s) const { return "[VPN][OpenVPNHelperSDK][VPNManager] " + s; }

    testsupport::TempHome home_;
    std::filesystem::path resources_;
    std::shared_ptr<MemoryLogger> logger_;
    std::shared_ptr<CountingInstaller> installer_;
    std::shared_ptr<Observer> observer_ = std::make_shared<Observer>();
};

} // namespace

TEST_F(HelperLinkTest, ConnectSendsTheRequestAndStatesBecomeStatuses) {
    FakeHelper helper(socket());
    helper.start();
    auto manager = makeManager();
    // The version is stored just before the line is written: wait for the line.
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return logger_->count(line("Starting Helper service: v3.3.1")) == 1; }, 5s));
    EXPECT_EQ(observer_->kinds(), std::vector<Case>{Case::invalid});

    manager->connect(config());
    manager->connect(config());
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return helper.callCount(OpenVPNHelperServiceConnection::connectMethod) == 2; }, 5s));
    EXPECT_EQ(helper.callCount(OpenVPNHelperServiceConnection::helperVersionMethod), 1);  // one link only
    EXPECT_EQ(logger_->count(line("Helper (3.3.1) is already running. Won't attempt to create XPC connection again.")), 2);
    auto sent = helper.lastConnect();
    EXPECT_EQ(sent["identifier"], "203.0.113.5");
    EXPECT_EQ(sent["dns"], nlohmann::json::array({"10.0.0.53"}));
    EXPECT_EQ(sent["username"], "user");
    EXPECT_EQ(sent["password"], "pw");
    EXPECT_TRUE(std::filesystem::exists(sent["configPath"].get<std::string>()));
    // The file's text goes with the request, so the helper need not open the file.
    {
        std::ifstream written(sent["configPath"].get<std::string>());
        std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(sent["config"].is_string());
        EXPECT_EQ(sent["config"].get<std::string>(), text);
        EXPECT_NE(text.find("auth-user-pass"), std::string::npos);
    }

    using App = OpenVPNHelperAppConnection;
    helper.push(App::stateChangedMethod, {{"state", 0}, {"identifier", "x"}});
    helper.push(App::stateChangedMethod, {{"state", 7}, {"identifier", "x"}});   // not a state: ignored
    helper.push(App::stateChangedMethod, {{"state", -1}, {"identifier", "x"}});
    helper.push(App::dataUsageMethod, {{"bytesIn", 1024}, {"bytesOut", 2048}});
    helper.push(App::assignIpMethod, {{"ip", "10.231.7.1"}, {"identifier", "x"}});
    helper.push(App::stateChangedMethod, {{"state", 2}, {"identifier", "x"}});
    helper.push(App::stateChangedMethod, {{"state", 4}, {"identifier", "x"}});
    helper.push(App::stateChangedMethod, {{"state", 1}, {"identifier", "x"}});
    helper.push(App::rawOutputMethod, {{"output", "hello"}});
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return logger_->count(line("Raw output: hello")) == 1; }, 5s));
    EXPECT_EQ(observer_->kinds(),
              (std::vector<Case>{Case::invalid, Case::connected, Case::reasserting, Case::disconnecting, Case::disconnected}));
    EXPECT_EQ(observer_->last().serverIp, "203.0.113.5");
    EXPECT_EQ(observer_->last().tag, "tag-1");
    EXPECT_EQ(manager->dataUsage(), (std::pair<std::int64_t, std::int64_t>{1024, 2048}));
    EXPECT_EQ(manager->assignedIp(), "10.231.7.1");

    // failedToConnect while disconnected: only the error, after the delegate heard of it.
    helper.push(App::failedToConnectMethod, {});
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->failures == 1; }, 5s));
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->kinds().back() == Case::error; }, 5s));
    EXPECT_EQ(observer_->kinds().size(), 6u);

    // The helper refuses the start: the reply's error reaches the status.
    helper.failConnect = true;
    manager->connect(config());
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->failures == 2; }, 5s));
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->last().error.has_value(); }, 5s));
    EXPECT_EQ(observer_->last().error->description, "Bad format of config.");
    EXPECT_EQ(logger_->count(line("Error: Bad format of config.")), 1);

    // The helper crashes while linked: disconnected at once, with the last address and tag.
    helper.push(App::stateChangedMethod, {{"state", 0}, {"identifier", "x"}});
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->last().kind == Case::connected; }, 5s));
    helper.crash();
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->last().kind == Case::disconnected; }, 5s));
    EXPECT_EQ(observer_->last().serverIp, "203.0.113.5");
    EXPECT_EQ(logger_->count(line("Helper service interrupted")), 1);
    EXPECT_FALSE(manager->vpnManager()->helperVersion());
    EXPECT_EQ(installer_->calls, 0);
}

// A connect made while the first probe still waits for the helper's version joins that
// probe: one link, so each event the helper sends to its applications is heard once.
TEST_F(HelperLinkTest, AConnectDuringTheFirstProbeSharesItsLink) {
    FakeHelper helper(socket());
    helper.holdVersion = true;
    helper.start();
    auto manager = makeManager();
    ASSERT_TRUE(testsupport::runMainQueueUntil(
        [&] { return helper.callCount(OpenVPNHelperServiceConnection::helperVersionMethod) == 1; }, 5s));
    manager->connect(config());
    std::atomic<int> completions{0};
    manager->vpnManager()->ensureHelperConnection([&](bool ok) {
        EXPECT_TRUE(ok);
        ++completions;
    });
    platform::RunLoop::runFor(100ms);
    EXPECT_EQ(helper.callCount(OpenVPNHelperServiceConnection::connectMethod), 0) << "no link stands yet";
    helper.answerHeldVersions();
    ASSERT_TRUE(testsupport::runMainQueueUntil(
        [&] { return helper.callCount(OpenVPNHelperServiceConnection::connectMethod) == 1 && completions == 1; }, 5s));
    EXPECT_EQ(helper.callCount(OpenVPNHelperServiceConnection::helperVersionMethod), 1);
    EXPECT_EQ(helper.links(), 1u);
    EXPECT_EQ(logger_->count(line("Starting Helper service: v3.3.1")), 1);

    helper.push(OpenVPNHelperAppConnection::failedToConnectMethod, {});
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->failures >= 1; }, 5s));
    platform::RunLoop::runFor(100ms);
    EXPECT_EQ(observer_->failures, 1);
    EXPECT_EQ(completions, 1);
}

TEST_F(HelperLinkTest, MissingHelperIsInstalledThenProbedAgain) {
    FakeHelper helper(socket());
    installer_->action = [&] {
        helper.start();
        return true;
    };
    auto manager = makeManager();
    std::atomic<int> completions{0};
    std::atomic<bool> result{false};
    ASSERT_TRUE(testsupport::runMainQueueUntil(
        [&] { return logger_->count(line("Starting Helper service after installation: v3.3.1")) == 1; }, 5s));
    EXPECT_EQ(installer_->calls, 1);
    EXPECT_EQ(logger_->count(line("Installing Helper service...")), 1);
    EXPECT_EQ(logger_->count(line("Helper service installed successfully")), 1);
    manager->vpnManager()->ensureHelperConnection([&](bool ok) {
        result = ok;
        ++completions;
    });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return completions == 1; }, 5s));
    EXPECT_TRUE(result);
}

// A helper that listens but refuses this user is not absent: it is reported once and
// never installed again, so no administrator prompt comes up for it.
TEST_F(HelperLinkTest, RefusingHelperIsReportedOnceAndNeverInstalled) {
    FakeHelper helper(socket(), /*refuse=*/true);
    helper.start();
    installer_->action = [] { return true; };
    auto manager = makeManager();
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return logger_->count(line("Helper refused the connection: this user is not allowed to use it")) == 1; }, 5s));
    std::atomic<int> completions{0};
    std::atomic<bool> result{true};
    manager->vpnManager()->ensureHelperConnection([&](bool ok) {
        result = ok;
        ++completions;
    });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return completions == 1; }, 5s));
    platform::RunLoop::runFor(100ms);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(result);
    EXPECT_EQ(installer_->calls, 0);
    EXPECT_EQ(logger_->count(line("Helper refused the connection: this user is not allowed to use it")), 1);

    // A connect without a link fails with failedToStartHelperService; a disconnect just reports disconnected.
    manager->connect(config());
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->failures == 1; }, 5s));
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->last().error.has_value(); }, 5s));
    EXPECT_EQ(observer_->last().error->domain, "VPNManager.Exception");
    manager->disconnect(true);
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->last().kind == Case::disconnected; }, 5s));
    EXPECT_EQ(observer_->failures, 1);
}

TEST_F(HelperLinkTest, InstallationFailureAndBadConfigurationSendNothing) {
    auto manager = makeManager();
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return logger_->count(line("Helper service installation failed")) == 1; }, 5s));
    // The line comes just before the probe settles the requests that waited for it: once a
    // request made now is answered, no probe of the absent helper is under way any more.
    std::atomic<int> unlinked{0};
    manager->vpnManager()->ensureHelperConnection([&](bool ok) {
        if (!ok) ++unlinked;
    });
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return unlinked == 1; }, 5s));
    FakeHelper helper(socket());
    helper.start();
    manager->connect(config("203.0.113.5\nup /tmp/evil.sh"));
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->failures == 1; }, 5s));
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->last().error.has_value(); }, 5s));
    EXPECT_EQ(observer_->last().error->domain, "VPNConfigFile.Exception");
    EXPECT_EQ(helper.callCount(OpenVPNHelperServiceConnection::connectMethod), 0);
}

TEST_F(HelperLinkTest, HelperSocketServedByAnotherUserIsTreatedAsAbsent) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    constexpr uid_t nobody = 65534;
    auto folder = home_.path() / "squatted";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    std::filesystem::permissions(home_.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    auto path = folder / "helper.sock";
    SquatterProcess squatter(path, nobody, nobody);
    ASSERT_TRUE(squatter.listening());

    auto manager = makeManager(path);
    const auto refused = line("Helper socket " + path.string() + " is served by uid 65534, not root; treating the helper as absent.");
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return logger_->count(refused) == 1; }, 5s));
    EXPECT_FALSE(manager->vpnManager()->helperVersion());

    // A connect with credentials reaches nobody.
    manager->connect(config());
    ASSERT_TRUE(testsupport::runMainQueueUntil([&] { return observer_->failures == 1; }, 5s));
    manager.reset();
    EXPECT_EQ(squatter.bytesReceived(), 0);
}

namespace {
// Records what the connect decoder hands to the helper's side.
struct ConnectRecorder : OpenVPNHelperServiceConnection {
    std::optional<std::optional<std::string>> configText;
    std::int64_t state() override { return 1; }
    std::string connectionIdentifier() override { return {}; }
    void connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)>) override {}
    void helperVersion(std::function<void(std::string)>) override {}
    void connect(const std::string&, const std::string&, const std::string&, const std::optional<std::string>& text,
                 const std::vector<std::string>&, const std::string&, const std::optional<std::string>&,
                 std::function<void(HelperErrorInfo)>) override {
        configText = text;
    }
    void disconnect() override {}
};
} // namespace

TEST(HelperLinkDecoding, ConnectCarriesTheConfigurationTextOnlyAsAString) {
    struct Case {
        const char* name;
        nlohmann::json config;  // null: the key is left out
        bool accepted;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"absent", nullptr, true, std::nullopt},
        {"text", "client\nremote 10.0.0.1\n", true, std::string("client\nremote 10.0.0.1\n")},
        {"empty text", "", true, std::string()},
        {"a number", 5, false, std::nullopt},
        {"an array", nlohmann::json::array({"client"}), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json params = {{"identifier", "203.0.113.5"}, {"resourcesPath", "/r"}, {"configPath", "/c"},
                                 {"dns", nlohmann::json::array()}, {"username", "u"}, {"password", nullptr}};
        if (!c.config.is_null()) params["config"] = c.config;
        ConnectRecorder target;
        EXPECT_EQ(OpenVPNHelperServiceConnection::dispatch(target, OpenVPNHelperServiceConnection::connectMethod, params, nullptr),
                  c.accepted);
        EXPECT_EQ(target.configText.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*target.configText, c.text);
        }
    }
}
