// The helper's parts on their own: command line, caller policy, program check, child
// record, and the management client against a management socket played by the test.
#include "CallerPolicy.h"
#include "ChildRecord.h"
#include "ClientDriver.h"
#include "Driver.h"
#include "ExecutableCheck.h"
#include "ParamsBuilder.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

using namespace openvpnhelper;
using namespace std::chrono_literals;

namespace {
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}
} // namespace

TEST(ParamsBuilderTest, CommandLine) {
    ParamsBuilder b("/usr/sbin/openvpn", "/usr/libexec/velmora/com.quillon.macos.crewvane.ovpnDnsManager", "/run/h/config-1.ovpn",
                    "/run/h/management.sock", {"10.0.0.53", "10.0.0.54"});
    auto args = b.build();
    std::vector<std::string> expected = {
        "--management", "/run/h/management.sock", "unix", "--management-query-passwords", "--management-hold",
        "--script-security", "2", "--mute", "5", "--hand-window", "30", "--dev", "tun", "--config", "/run/h/config-1.ovpn",
        "--ifconfig-ipv6", "fd00::1", "fd00::2", "--route-ipv6", "2000::/3", "--suppress-timestamps", "--data-ciphers",
        "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305:AES-256-CBC", "--data-ciphers-fallback", "AES-256-CBC", "--up",
        "'/usr/libexec/velmora/com.quillon.macos.crewvane.ovpnDnsManager' set dns=10.0.0.53,10.0.0.54", "--down",
        "'/usr/libexec/velmora/com.quillon.macos.crewvane.ovpnDnsManager' restore"};
    EXPECT_EQ(args, expected);
    ParamsBuilder none("/o", "/d", "/c", "/m", {});
    EXPECT_EQ(none.dnsArgument(), "");
    EXPECT_EQ(none.build()[26], "'/d' set ");
}

TEST(CallerPolicyTest, KernelCredentialsDecide) {
    CallerPolicy policy({1001}, {2001});
    struct Case { uid_t uid; gid_t gid; std::vector<gid_t> groups; bool allowed; };
    const Case cases[] = {
        {0, 0, {}, true},
        {1001, 1001, {}, true},
        {1002, 2001, {}, true},
        {1002, 1002, {5, 2001}, true},
        {1002, 1002, {5, 6}, false},
        {65534, 65534, {}, false},
    };
    for (const auto& c : cases) {
        platform::PeerCredentials peer;
        peer.uid = c.uid;
        peer.gid = c.gid;
        peer.groups = c.groups;
        EXPECT_EQ(policy.allows(peer), c.allowed) << c.uid;
    }
}

TEST(ExecutableCheckTest, OnlyRootsOwnProgramsRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as root and as others";
    testsupport::TempHome home;
    auto dir = home.path() / "bin";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    auto make = [&](const char* name, mode_t mode, uid_t owner) {
        auto p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), mode);
        (void)!::chown(p.c_str(), owner, 0);
        return p;
    };
    EXPECT_TRUE(ExecutableCheck::isTrusted(make("good", 0755, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("groupWritable", 0775, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("worldWritable", 0757, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("notRoots", 0755, 65534)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(make("notExecutable", 0644, 0)));
    EXPECT_FALSE(ExecutableCheck::isTrusted(dir / "missing"));
    EXPECT_TRUE(ExecutableCheck::isTrusted("/usr/sbin/openvpn"));
    // A folder others may write to makes the program replaceable.
    ::chmod(dir.c_str(), 0777);
    EXPECT_FALSE(ExecutableCheck::isTrusted(dir / "good"));
}

TEST(DriverTest, RefusesUntrustedProgramsAndBadInputBeforeLaunching) {
    testsupport::TempHome home;
    auto runtime = home.path() / "private";
    std::filesystem::create_directories(runtime);
    auto config = home.path() / "c.ovpn";
    std::ofstream(config) << "client\ndev tun\n";
    struct Case { std::string openvpn; std::string identifier; std::vector<std::string> dns; std::string error; };
    const Case cases[] = {
        {(home.path() / "nothing").string(), "10.0.0.1", {}, "Binary files has different codesign certificates."},
        {"/usr/sbin/openvpn", "10.0.0.1 x", {}, "Bad format of config."},
        {"/usr/sbin/openvpn", "10.0.0.1", {"a.b"}, "Bad format of config."},
    };
    for (const auto& c : cases) {
        auto driver = Driver::make(c.identifier, config.string(), c.dns, "u", std::nullopt,
                                   {c.openvpn, "/usr/sbin/openvpn", runtime});
        try {
            driver->start();
            FAIL() << c.identifier;
        } catch (const ConnectErrorException& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_EQ(driver->state(), DriverState::disconnected);
        EXPECT_FALSE(driver->pid());
    }
}

TEST(ChildRecordTest, EndsOnlyTheRecordedProcess) {
    testsupport::TempHome home;
    auto spawnSleep = [] {
        pid_t pid = 0;
        char a0[] = "/bin/sleep", a1[] = "30";
        char* argv[] = {a0, a1, nullptr};
        ::posix_spawn(&pid, a0, nullptr, nullptr, argv, nullptr);
        return pid;
    };
    auto reaped = [](pid_t pid) {
        int status = 0;
        return eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15s);
    };
    ChildRecord record(home.path() / "openvpn.pid");
    pid_t pid = spawnSleep();
    ASSERT_TRUE(eventually([&] { return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename() == "sleep"; }));
    record.write(pid, "/bin/sleep");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "openvpn.pid"));
    EXPECT_TRUE(record.endLeftover());
    EXPECT_TRUE(reaped(pid));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "openvpn.pid"));

    // A record whose process is another program now is left alone.
    pid_t other = spawnSleep();
    ASSERT_TRUE(eventually([&] { return std::filesystem::read_symlink("/proc/" + std::to_string(other) + "/exe").filename() == "sleep"; }));
    record.write(other, "/usr/sbin/openvpn");
    EXPECT_FALSE(record.endLeftover());
    EXPECT_EQ(::kill(other, 0), 0);
    ::kill(other, SIGKILL);
    EXPECT_TRUE(reaped(other));
    EXPECT_FALSE(record.endLeftover());  // no record at all
}

namespace {
// Plays OpenVPN's management interface on a Unix socket: sends scripted bytes, records
// what the client writes.
class FakeManagement {
public:
    explicit FakeManagement(std::filesystem::path path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof(a.sun_path) - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(fd_, 1);
        thread_ = std::thread([this] {
            client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            char b[1024];
            for (;;) {
                ssize_t n = ::recv(client_, b, sizeof(b), 0);
                if (n <= 0) break;
                std::lock_guard l(m_);
                received_.append(b, static_cast<std::size_t>(n));
            }
        });
    }
    ~FakeManagement() {
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        else ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(fd_);
    }
    bool connected() const { return client_ >= 0; }
    void say(const std::string& bytes) { (void)!::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    std::string received() {
        std::lock_guard l(m_);
        return received_;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::atomic<int> client_{-1};
    std::thread thread_;
    std::mutex m_;
    std::string received_;
};

struct ClientRecorder : ClientDriverDelegate {
    std::mutex m;
    std::vector<std::string> events;
    void clientDriverStateChange(const StateCommand& c) override { add("state " + toString(c.state) + " " + c.remoteIp); }
    void clientDriverDataUsage(std::int64_t in, std::int64_t out) override { add("bytes " + std::to_string(in) + " " + std::to_string(out)); }
    void clientDriverFailed() override { add("failed"); }
    void add(const std::string& e) {
        std::lock_guard l(m);
        events.push_back(e);
    }
    std::vector<std::string> get() {
        std::lock_guard l(m);
        return events;
    }
};
} // namespace

TEST(ClientDriverTest, AnswersHoldAndPasswordAndReportsSplitLines) {
    testsupport::TempHome home;
    FakeManagement openvpn(home.path() / "m.sock");
    auto recorder = std::make_shared<ClientRecorder>();
    ClientDriver client(home.path() / "m.sock", "a\"li\\ce", std::string("p\"w"), "/cfg");
    client.setDelegate(recorder);
    client.start();
    ASSERT_TRUE(eventually([&] { return openvpn.connected(); }));
    openvpn.say(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n>HOLD:Waiting for hold release:0\r\n");
    ASSERT_TRUE(eventually([&] { return openvpn.received() == "state on\r\nbytecount 1\r\nhold release\r\n"; })) << openvpn.received();
    openvpn.say(">PASSWORD:Need 'Auth' username/pass");
    std::this_thread::sleep_for(20ms);
    openvpn.say("word\r\n");
    ASSERT_TRUE(eventually([&] {
        return openvpn.received().find("username 'Auth' \"a\\\"li\\\\ce\"\r\npassword 'Auth' \"p\\\"w\"\r\n") != std::string::npos;
    })) << openvpn.received();
    openvpn.say(">PASSWORD:Need 'Private Key' password\r\n>STATE:1,CONNECTED,SUCCESS,10.8.0.6,203.0.113.5,1194,,\r\n>BYTECO");
    std::this_thread::sleep_for(20ms);
    openvpn.say("UNT:1024,2048\r\n>PASSWORD:Verification Failed: 'Auth'\r\n");
    ASSERT_TRUE(eventually([&] { return recorder->get().size() == 3; }));
    EXPECT_EQ(recorder->get(), (std::vector<std::string>{"state connected 203.0.113.5", "bytes 1024 2048", "failed"}));
    client.disconnect();
}

namespace {
struct DriverRecorder : DriverDelegate {
    std::mutex m;
    std::vector<std::string> events;
    void driverStateChanged(DriverState s, const std::string& id) override { add("state " + std::to_string(toInt(s)) + " " + id); }
    void driverAssignedIp(const std::string& ip, const std::string& id) override { add("ip " + ip + " " + id); }
    void driverDataUsage(std::int64_t in, std::int64_t out) override { add("bytes " + std::to_string(in) + " " + std::to_string(out)); }
    void driverRawOutput(const std::string& o) override { add("raw " + o); }
    void add(const std::string& e) {
        std::lock_guard l(m);
        events.push_back(e);
    }
};
} // namespace

TEST(DriverTest, ManagementReportsBecomeStatesAndTheFirstReconnectEndsTheSession) {
    testsupport::TempHome home;
    auto driver = Driver::make("gw", "/nowhere", {}, "u", std::nullopt, {"/usr/sbin/openvpn", "/usr/sbin/openvpn", home.path()});
    auto recorder = std::make_shared<DriverRecorder>();
    driver->setDelegate(recorder);
    driver->setReconnectTimeoutHandler([&] { recorder->add("timeout"); });
    auto line = [](const char* l) { return *StateCommand::parse(l); };
    driver->clientDriverStateChange(line(">STATE:1,CONNECTED,SUCCESS,10.8.0.6,203.0.113.5,1194,,"));
    driver->clientDriverDataUsage(10, 20);
    driver->clientDriverStateChange(line(">STATE:2,RECONNECTING,connection-reset,,,,,"));
    EXPECT_EQ(driver->currentReconnectTryCount(), 0);
    driver->clientDriverStateChange(line(">STATE:3,EXITING,SIGTERM,,,,,"));
    driver->clientDriverStateChange(line(">STATE:3,WAIT,,,,,,"));
    driver->clientDriverFailed();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"state 0 gw", "ip 203.0.113.5 gw", "bytes 10 20", "timeout", "state 2 gw",
                                                          "state 3 gw"}));
    EXPECT_EQ(driver->dataUsage().bytesOut, 20);
    // Stopping a driver that never ran reports disconnecting and returns at once.
    driver->stop();
    EXPECT_EQ(recorder->events.back(), "state 4 gw");
}
