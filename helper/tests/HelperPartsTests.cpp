// The helper's parts on their own: command line, caller policy, program check, child
// record, and the management client against a management socket played by the test.
#include "CallerFileReader.h"
#include "CapabilityCheck.h"
#include "ChildRecord.h"
#include "ClientDriver.h"
#include "Driver.h"
#include "OpenVPNLab.h"
#include "OpenVPNProcess.h"
#include "OpenVPNHelperSDK/ConfigValidator.h"
#include "ParamsBuilder.h"
#include "testsupport/ThrowawayUser.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

using namespace openvpnhelper;
using namespace std::chrono_literals;

namespace {
// Credentials of a caller with uid 0, gid 0 and no supplementary groups. Only the pid is real, so
// the ids say root even when the tests run as somebody else.
platform::PeerCredentials rootCaller() { return {::getpid(), 0, 0, {}}; }

// Polls every 5 ms on the steady clock, on the calling thread, so the condition must bear being
// called many times. The last call after the deadline catches a condition that turned true during
// the final sleep.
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
    ParamsBuilder b("/usr/sbin/openvpn", "/usr/libexec/velmora/com.quillon.macos.crewvane.ovpnDnsManager",
                    "/run/h/management.sock", {"10.0.0.53", "10.0.0.54"});
    // The same for every session: the configuration and the session's up script come on standard input.
    auto args = b.build();
    // The whole vector is compared, so order counts as well as content. The two DNS servers given
    // to b appear nowhere in it; they belong to the up directive checked below.
    std::vector<std::string> expected = {
        "--management", "/run/h/management.sock", "unix", "--management-query-passwords",
        "--script-security", "2", "--mute", "5", "--hand-window", "30", "--dev", "tun", "--config", "stdin",
        "--verb", "3", "--ifconfig-ipv6", ParamsBuilder::tunnelIPv6Addresses().first,
        ParamsBuilder::tunnelIPv6Addresses().second, "--route-ipv6", "2000::/3", "--suppress-timestamps", "--data-ciphers",
        "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305:AES-256-CBC", "--data-ciphers-fallback", "AES-256-CBC", "--down",
        "'/usr/libexec/velmora/com.quillon.macos.crewvane.ovpnDnsManager' restore"};
    EXPECT_EQ(args, expected);
    // An empty DNS list and a list of one give the same arguments, which shows that the servers
    // cannot leak into the command line.
    EXPECT_EQ(ParamsBuilder("/o", "/d", "/m", {}).build(), ParamsBuilder("/o", "/d", "/m", {"10.0.0.53"}).build());
    // Two layers of quoting: the outer double quotes make the command one parameter of the
    // directive, and the inner single quotes keep the program path one word when that command is
    // split later.
    EXPECT_EQ(b.upDirective(), "up \"'/usr/libexec/velmora/com.quillon.macos.crewvane.ovpnDnsManager' set dns=10.0.0.53,10.0.0.54\"");
    // The tunnel's IPv6 addresses: ::1 and ::2 of one unique-local /64, not fd00::/64.
    const auto& [local, remote] = ParamsBuilder::tunnelIPv6Addresses();
    // The lengths must match because the check below derives the remote address from the local one
    // by changing only its last character, from 1 to 2.
    ASSERT_EQ(local.size(), remote.size());
    EXPECT_EQ(local.substr(0, 2), "fd");
    EXPECT_EQ(local.substr(local.size() - 3), "::1");
    EXPECT_EQ(remote, local.substr(0, local.size() - 1) + "2");
    EXPECT_NE(local, "fd00::1");
    in6_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET6, local.c_str(), &parsed), 1) << local;
    ParamsBuilder none("/o", "/d", "/m", {});
    EXPECT_EQ(none.dnsArgument(), "");
    EXPECT_EQ(none.upDirective(), "up \"'/d' set \"");
    // A path is one quoted parameter on one line, or nothing.
    EXPECT_EQ(ParamsBuilder("/o", "/a \"b\\", "/m", {}).upDirective(), "up \"'/a \\\"b\\\\' set \"");
    // A line break in the path would end the directive and make "verb 9" a directive of its own,
    // so the answer is the empty string instead of an escaped form.
    EXPECT_EQ(ParamsBuilder("/o", "/a\nverb 9", "/m", {}).upDirective(), "");
}

// The session's DNS servers get host routes into the tunnel, so the resolvers the DNS tool
// sets are never reached around it; a route the configuration already names is not repeated.
TEST(ParamsBuilderTest, DnsServersBecomeHostRoutesIntoTheTunnel) {
    // The servers and configuration text go in, and routes holds the exact directives expected, in
    // the order of the servers.
    struct Case {
        const char* name;
        std::vector<std::string> dns;
        std::string configuration;
        std::vector<std::string> routes;
    };
    const Case cases[] = {
        {"none", {}, "client\n", {}},
        {"IPv4", {"1.1.1.1", "1.0.0.1"}, "client\n", {"route 1.1.1.1 255.255.255.255", "route 1.0.0.1 255.255.255.255"}},
        {"IPv6", {"fd00::53"}, "client\n", {"route-ipv6 fd00::53/128"}},
        {"named by a split configuration",
         {"1.1.1.1", "8.8.8.8"},
         "client\nroute-nopull\nroute 10.0.0.0 255.0.0.0\n  route 1.1.1.1 255.255.255.255 \n",
         {"route 8.8.8.8 255.255.255.255"}},
        {"repeated server", {"9.9.9.9", "9.9.9.9"}, "", {"route 9.9.9.9 255.255.255.255"}},
        {"not an address", {"a.b", "10.0.0.1\nverb 9"}, "", {}},
        {"the gateway itself", {"198.51.100.7", "1.1.1.1"}, "", {"route 1.1.1.1 255.255.255.255"}},
    };
    for (const auto& c : cases) {
        // The second argument is the gateway's address. A host route for it into the tunnel would
        // send the tunnel's own packets into the tunnel, so a DNS server equal to it gets none.
        EXPECT_EQ(ParamsBuilder("/o", "/d", "/m", c.dns).dnsRouteDirectives(c.configuration, "198.51.100.7"), c.routes)
            << c.name;
    }
}

TEST(DriverTest, RefusesUntrustedProgramsAndBadInputBeforeLaunching) {
    testsupport::TempHome home;
    auto runtime = home.path() / "private";
    std::filesystem::create_directories(runtime);
    auto config = home.path() / "c.ovpn";
    // The configuration is readable and the runtime folder exists, so in each case the refusal can
    // come only from the program path, the identifier or the DNS list being tried.
    std::ofstream(config) << "client\ndev tun\n";
    struct Case { std::string openvpn; std::string identifier; std::vector<std::string> dns; std::string error; };
    const Case cases[] = {
        {(home.path() / "nothing").string(), "10.0.0.1", {}, "Binary files has different codesign certificates."},
        {"/usr/sbin/openvpn", "10.0.0.1 x", {}, "Bad format of config."},
        {"/usr/sbin/openvpn", "10.0.0.1", {"a.b"}, "Bad format of config."},
    };
    for (const auto& c : cases) {
        // Building the driver stands outside the try block: make accepts even bad input, and the
        // checks are expected from start.
        auto driver = Driver::make(c.identifier, config.string(), c.dns, "u", std::nullopt,
                                   {c.openvpn, "/usr/sbin/openvpn", runtime}, rootCaller());
        try {
            driver->start();
            FAIL() << c.identifier;
        } catch (const ConnectErrorException& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        // A refused start must leave the driver as if it had never been started: disconnected and
        // with no process id.
        EXPECT_EQ(driver->state(), DriverState::disconnected);
        EXPECT_FALSE(driver->pid());
    }
}

TEST(OpenVPNProcessTest, WaitsForItsConfigurationHavingOpenedNothingAndEndsWithoutOne) {
    testsupport::TempHome home;
    DriverEnvironment environment{"/usr/sbin/openvpn", "/usr/bin/true", home.path()};
    // Ended unused with its object.
    {
        // The launched program gets "--config stdin", so it sits reading its standard input until
        // configure delivers something or the object goes away.
        auto process = OpenVPNProcess::launch(Driver::paramsFor(environment));
        pid_t pid = process->pid();
        EXPECT_TRUE(process->waiting());
        // Destroying the object must both end the process and reap it. A process that had ended
        // but was not yet waited for would still answer signal 0, and the check below would fail.
        process.reset();
        EXPECT_NE(::kill(pid, 0), 0);
    }
    // An empty configuration (the helper gone, or a restart that reads it again) ends it.
    auto process = OpenVPNProcess::launch(Driver::paramsFor(environment));
    // Gives the process time to create its management socket if it were going to. Without the
    // pause a missing socket would prove nothing.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(process->waiting());
    EXPECT_FALSE(std::filesystem::exists(home.path() / "management.sock"));
    // Handing over the empty text succeeds as a write; it is the process that then ends, which
    // shows as waiting() turning false.
    EXPECT_TRUE(process->configure(""));
    EXPECT_TRUE(eventually([&] { return !process->waiting(); }, 10s));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "management.sock"));
}

TEST(ChildRecordTest, EndsOnlyTheRecordedProcess) {
    testsupport::TempHome home;
    // Starts a harmless process that lives long enough to be recorded and ended, and that goes
    // away by itself after 30 seconds if a check fails first.
    auto spawnSleep = [] {
        pid_t pid = 0;
        char a0[] = "/bin/sleep", a1[] = "30";
        char* argv[] = {a0, a1, nullptr};
        ::posix_spawn(&pid, a0, nullptr, nullptr, argv, nullptr);
        return pid;
    };
    // The sleeping process is a child of the test, so after its death it stays as a zombie until
    // collected here. WNOHANG keeps the poll from blocking past its limit, and waitpid returns the
    // pid just once.
    auto reaped = [](pid_t pid) {
        int status = 0;
        return eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15s);
    };
    ChildRecord record(home.path() / "openvpn.pid");
    pid_t pid = spawnSleep();
    // endLeftover depends on which program the process runs, so the test goes on only once /proc
    // names sleep. The file name alone is compared because the link may resolve to another folder
    // than /bin.
    ASSERT_TRUE(eventually([&] { return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").filename() == "sleep"; }));
    record.write(pid, "/bin/sleep");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "openvpn.pid"));
    // Success means two things, checked next: the process has ended and the record file is gone.
    EXPECT_TRUE(record.endLeftover());
    EXPECT_TRUE(reaped(pid));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "openvpn.pid"));

    // A record whose process is another program now is left alone.
    pid_t other = spawnSleep();
    ASSERT_TRUE(eventually([&] { return std::filesystem::read_symlink("/proc/" + std::to_string(other) + "/exe").filename() == "sleep"; }));
    // The pid is alive but the record names openvpn while the process runs sleep, as happens when
    // a pid has been reused. Ending it would hit a stranger's process.
    record.write(other, "/usr/sbin/openvpn");
    EXPECT_FALSE(record.endLeftover());
    // Signal 0 delivers nothing and only tells whether the process still exists.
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
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns. The thread takes one client and collects its bytes until recv
    // reports the end or an error.
    explicit FakeManagement(std::filesystem::path path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The address was zeroed and one byte is held back, so the path stays terminated.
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
    // The thread may be blocked in recv, or in accept4 if nobody ever connected. Shutting down the
    // matching socket wakes it. The descriptors are closed only after the join, since a closed
    // number could be handed out again while the thread still uses it.
    ~FakeManagement() {
        if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        else ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(fd_);
    }
    bool connected() const { return client_ >= 0; }
    // Needs an accepted client, so the tests wait for connected() first. MSG_NOSIGNAL turns a
    // client that has gone away into an ignored error instead of a SIGPIPE that would end the test
    // program.
    void say(const std::string& bytes) { (void)!::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Returns a copy taken under the lock, because the thread may append at the same time.
    std::string received() {
        std::lock_guard l(m_);
        return received_;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    // Written by the accepting thread and read by the test's thread, hence atomic. The value -1
    // means that no client has been accepted yet.
    std::atomic<int> client_{-1};
    std::thread thread_;
    std::mutex m_;
    std::string received_;
};

// Turns each callback into one line of text in the order of arrival, so a test can compare a whole
// history at once. The lock is needed because reports arrive while the test's thread polls get().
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

TEST(ClientDriverTest, AsksForStatesAndGivesCredentialsAtOnceAnswersHoldAndReportsSplitLines) {
    testsupport::TempHome home;
    FakeManagement openvpn(home.path() / "m.sock");
    auto recorder = std::make_shared<ClientRecorder>();
    // The user name and password contain a double quote and a backslash, the characters that must
    // be escaped inside the quoted strings of the management protocol.
    ClientDriver client(home.path() / "m.sock", "a\"li\\ce", std::string("p\"w"), "/cfg");
    client.setDelegate(recorder);
    client.start();
    ASSERT_TRUE(eventually([&] { return openvpn.connected(); }));
    // Real-time states, traffic counts and the credentials go out in the first write, before
    // OpenVPN asks: it takes them while it waits at its query.
    const std::string first = "state on\r\nbytecount 1\r\nusername 'Auth' \"a\\\"li\\\\ce\"\r\npassword 'Auth' \"p\\\"w\"\r\n";
    ASSERT_TRUE(eventually([&] { return openvpn.received() == first; })) << openvpn.received();
    // OpenVPN's request (it asks before it reads them) and its acknowledgements: nothing more is sent.
    openvpn.say(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n>PASSWORD:Need 'Auth' username/pass");
    // The pause makes it likely that the two halves of the request arrive in separate reads,
    // "pass" and then "word", so the client has to join them before it sees a line.
    std::this_thread::sleep_for(20ms);
    openvpn.say("word\r\nSUCCESS: real-time state notification set to ON\r\nSUCCESS: bytecount interval changed\r\n"
                "SUCCESS: 'Auth' username entered, but not yet verified\r\nSUCCESS: 'Auth' password entered, but not yet verified\r\n");
    // A hold (from an OpenVPN that still holds) is released with the same two first.
    openvpn.say(">HOLD:Waiting for hold release:0\r\n");
    // Comparing everything received also covers the step before: had the request or an
    // acknowledgement caused another write, it would stand between first and these three lines.
    ASSERT_TRUE(eventually([&] { return openvpn.received() == first + "state on\r\nbytecount 1\r\nhold release\r\n"; }))
        << openvpn.received();
    openvpn.say(">PASSWORD:Need 'Private Key' password\r\n>STATE:1,CONNECTED,SUCCESS,10.8.0.6,203.0.113.5,1194,,\r\n>BYTECO");
    std::this_thread::sleep_for(20ms);
    openvpn.say("UNT:1024,2048\r\n>PASSWORD:Verification Failed: 'Auth'\r\n");
    ASSERT_TRUE(eventually([&] { return recorder->get().size() == 3; }));
    EXPECT_EQ(recorder->get(), (std::vector<std::string>{"state connected 203.0.113.5", "bytes 1024 2048", "failed"}));
    EXPECT_EQ(openvpn.received(), first + "state on\r\nbytecount 1\r\nhold release\r\n");
    // A later request (a renegotiation without cached credentials) is answered.
    openvpn.say(">PASSWORD:Need 'Auth' username/password\r\n");
    // The answer to the hold took 37 bytes: 10 for "state on", 13 for "bytecount 1" and 14 for
    // "hold release", line ends included. Anything longer than that is the new answer.
    ASSERT_TRUE(eventually([&] { return openvpn.received().size() > first.size() + 37; })) << openvpn.received();
    // The credentials sent ahead served the first request, so this one needs them written again,
    // escaped in the same way.
    EXPECT_TRUE(openvpn.received().ends_with("username 'Auth' \"a\\\"li\\\\ce\"\r\npassword 'Auth' \"p\\\"w\"\r\n"));
    client.disconnect();
}

TEST(ClientDriverTest, CredentialsTurnedDownAheadAreGivenOnTheRequest) {
    // OpenVPN that was not asking yet answers the early lines with errors; the request is
    // then answered, whether it came before the errors or after them.
    struct Case {
        const char* name;
        std::vector<std::string> script;
    };
    const std::string request = ">PASSWORD:Need 'Auth' username/password\r\n";
    const std::string refused = "ERROR: no username is currently needed at this time\r\n"
                                "ERROR: no password is currently needed at this time\r\n";
    const Case cases[] = {
        {"request first", {request, refused}},
        {"errors first", {refused, request}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempHome home;
        FakeManagement openvpn(home.path() / "m.sock");
        // No delegate is set; this test judges the client only by the bytes it writes.
        ClientDriver client(home.path() / "m.sock", "u", std::string("pw"), "/cfg");
        client.start();
        ASSERT_TRUE(eventually([&] { return openvpn.connected(); }));
        const std::string credentials = "username 'Auth' \"u\"\r\npassword 'Auth' \"pw\"\r\n";
        ASSERT_TRUE(eventually([&] { return openvpn.received() == "state on\r\nbytecount 1\r\n" + credentials; }));
        // The pause after each part lets the client handle it before the next arrives, so the two
        // cases really differ in order.
        for (const auto& part : c.script) {
            openvpn.say(part);
            std::this_thread::sleep_for(20ms);
        }
        // Exactly two copies are expected: the one sent ahead and the one that answers the
        // request. The errors alone must not cause a third.
        ASSERT_TRUE(eventually([&] { return openvpn.received() == "state on\r\nbytecount 1\r\n" + credentials + credentials; }))
            << openvpn.received();
        // Answered once: the errors of the early lines are not read again as a refusal.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(openvpn.received(), "state on\r\nbytecount 1\r\n" + credentials + credentials);
        client.disconnect();
    }
}

namespace {
// Records states by number, as toInt gives them, so the expected lists hold "state 0" and the
// like. Tests also call add from their own handlers, which puts a timeout in its place among the
// other events.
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
    // This driver is never started, so its configuration path is never opened. The test calls the
    // management callbacks itself, all on one thread, and can therefore read the events without
    // the lock.
    auto driver = Driver::make("gw", "/nowhere", {}, "u", std::nullopt, {"/usr/sbin/openvpn", "/usr/sbin/openvpn", home.path()},
                               rootCaller());
    auto recorder = std::make_shared<DriverRecorder>();
    driver->setDelegate(recorder);
    driver->setReconnectTimeoutHandler([&] { recorder->add("timeout"); });
    // The parsed result is dereferenced without a check, so each line passed in must be a valid
    // state line.
    auto line = [](const char* l) { return *StateCommand::parse(l); };
    driver->clientDriverStateChange(line(">STATE:1,CONNECTED,SUCCESS,10.8.0.6,203.0.113.5,1194,,"));
    driver->clientDriverDataUsage(10, 20);
    driver->clientDriverStateChange(line(">STATE:2,RECONNECTING,connection-reset,,,,,"));
    // The first reconnect already calls the timeout handler, and the count of tries stays at 0
    // because no further try is made.
    EXPECT_EQ(driver->currentReconnectTryCount(), 0);
    driver->clientDriverStateChange(line(">STATE:3,EXITING,SIGTERM,,,,,"));
    driver->clientDriverStateChange(line(">STATE:3,WAIT,,,,,,"));
    driver->clientDriverFailed();
    // The connected report gives two events, the state and then the address. The byte count gives
    // one. The last four calls give only three, so not every report becomes an event, and the
    // timeout comes before the states that follow it.
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"state 0 gw", "ip 203.0.113.5 gw", "bytes 10 20", "timeout", "state 2 gw",
                                                          "state 3 gw"}));
    // The driver keeps the latest counts itself, so they can be asked for later without a
    // delegate.
    EXPECT_EQ(driver->dataUsage().bytesOut, 20);
    // Stopping a driver that never ran reports disconnecting and returns at once.
    driver->stop();
    EXPECT_EQ(recorder->events.back(), "state 4 gw");
}

namespace {
// A folder under /tmp that others may pass through, removed with everything in it.
struct SharedTempFolder {
    std::filesystem::path path;
    // mkdtemp fills in the X characters in place and makes the folder for its owner alone, so the
    // mode is widened for other users to reach the files inside. If it fails, path stays empty,
    // which the test asserts on and the destructor checks.
    SharedTempFolder() {
        std::string pattern = "/tmp/velmora-rights-XXXXXX";
        if (::mkdtemp(pattern.data())) path = pattern;
        ::chmod(path.c_str(), 0755);
    }
    ~SharedTempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// Sets the mode after writing because the umask would trim the mode given at creation. Owner and
// group default to root; handing a file to somebody else takes root rights.
void writeFile(const std::filesystem::path& file, const std::string& text, mode_t mode, uid_t owner = 0, gid_t group = 0) {
    std::ofstream(file) << text;
    ::chmod(file.c_str(), mode);
    (void)!::chown(file.c_str(), owner, group);
}
} // namespace

TEST(CallerFileReaderTest, ReadsExactlyWhatTheCallerCouldRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
    labsupport::ThrowawayUser user;
    SharedTempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const auto& f = folder.path;
    const gid_t otherGroup = 47193;
    writeFile(f / "root-only.ovpn", "client\n", 0600);
    std::filesystem::create_directory(f / "private");
    ::chmod((f / "private").c_str(), 0700);
    // The file itself is readable by everyone; only the 0700 folder around it keeps the caller
    // out. The link made next leads to the same folder by another name.
    writeFile(f / "private" / "secret.ovpn", "client\n", 0644);
    std::filesystem::create_directory_symlink(f / "private", f / "link");
    writeFile(f / "own.ovpn", "client\nverb 3\n", 0600, user.uid(), user.gid());
    writeFile(f / "group.ovpn", "client\n", 0640, 0, user.gid());
    writeFile(f / "other-group.ovpn", "client\n", 0640, 0, otherGroup);
    ::mkfifo((f / "fifo.ovpn").c_str(), 0666);

    const platform::PeerCredentials caller{::getpid(), user.uid(), user.gid(), {}};
    // The same user and primary group as caller, with otherGroup added as a supplementary group.
    // That list is the only difference between the two cases for other-group.ovpn.
    const platform::PeerCredentials callerInOtherGroup{::getpid(), user.uid(), user.gid(), {otherGroup}};
    enum Outcome { readable, cantRead, notFound };
    struct Case { std::string path; platform::PeerCredentials who; Outcome outcome; };
    // A missing file is reported as not found only where the caller may search the folder. Inside
    // the private folder the answer is the same for a missing file as for an existing one.
    const Case cases[] = {
        {"root-only.ovpn", caller, cantRead},
        {"private/secret.ovpn", caller, cantRead},
        {"link/secret.ovpn", caller, cantRead},           // root could follow the link; the caller cannot
        {"private/missing.ovpn", caller, cantRead},       // whether it exists is not the caller's to learn
        {"own.ovpn", caller, readable},
        {"group.ovpn", caller, readable},                     // through the caller's own group
        {"other-group.ovpn", caller, cantRead},
        {"other-group.ovpn", callerInOtherGroup, readable},   // through a supplementary group
        {"missing.ovpn", caller, notFound},
        {"fifo.ovpn", caller, cantRead},                  // never blocks on it
        {"link/secret.ovpn", rootCaller(), readable},
        {"root-only.ovpn", rootCaller(), readable},
    };
    // The same answers from a child started at the read and from one started ahead.
    for (bool ahead : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + " as " + std::to_string(c.who.uid) + (ahead ? ", started ahead" : ""));
            try {
                // A new reader for each case, so a child started for one caller is never used for
                // the next.
                CallerFileReader reader(c.who);
                if (ahead) reader.prepare();
                std::string text = reader.read(f / c.path, ConfigValidator::maxFileSize);
                // Getting here means that nothing was thrown, so a case that expects a refusal
                // fails on this line.
                EXPECT_EQ(c.outcome, readable);
                EXPECT_EQ(text.rfind("client\n", 0), 0u);
            } catch (const ConfigErrorException& e) {
                // Every error code other than fileNotFound counts as cantRead. A case that expects
                // readable fails here too, since neither value matches it.
                EXPECT_EQ(c.outcome, e.code() == ConfigError::fileNotFound ? notFound : cantRead) << e.what();
            }
        }
    }

    // A child started ahead keeps none of root's open files (a link it kept would never close).
    {
        // Made without close-on-exec on purpose: a child that simply inherited root's descriptors
        // would hold a copy of the write end.
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        CallerFileReader reader(caller);
        reader.prepare();
        ::close(pipe[1]);
        pollfd p{pipe[0], POLLIN, 0};
        // POLLHUP comes once the last write end is closed. The test has just closed its own, so a
        // copy kept by the child would make this run into the 2 second limit and return 0.
        EXPECT_EQ(::poll(&p, 1, 2000), 1);
        EXPECT_TRUE(p.revents & POLLHUP);
        ::close(pipe[0]);
        EXPECT_EQ(reader.read(f / "own.ovpn", ConfigValidator::maxFileSize), "client\nverb 3\n");
    }
    // The caller may end the child that waits as the caller: the read starts another.
    {
        CallerFileReader reader(caller);
        reader.prepare();
        pid_t killer = ::fork();
        if (killer == 0) {
            // The group ids change first, because a process that has given up uid 0 may no longer
            // change them. Leaving at once on failure matters: the kill below reaches every
            // process the sender may signal, which for root is nearly the whole system.
            if (::setresgid(user.gid(), user.gid(), user.gid()) != 0 || ::setresuid(user.uid(), user.uid(), user.uid()) != 0) {
                ::_exit(2);
            }
            ::_exit(::kill(-1, SIGKILL) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(killer, &status, 0), killer);
        // Exit status 0 means that kill found at least one process to signal, which shows that the
        // waiting child existed and ran as the user.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(reader.read(f / "own.ovpn", ConfigValidator::maxFileSize), "client\nverb 3\n");
    }
    // A file larger than allowed is not read.
    writeFile(f / "large.ovpn", std::string(4096, '#'), 0644);
    // The file has 4096 bytes against a limit of 1024 and is readable by everyone, so its size is
    // the only ground for refusing it.
    EXPECT_THROW(CallerFileReader(caller).read(f / "large.ovpn", 1024), ConfigErrorException);

    // The driver reads the session's configuration this way: a root-only file is refused
    // before anything runs.
    auto runtime = f / "runtime";
    std::filesystem::create_directory(runtime);
    // The content is a usable client configuration, so only the file's mode can stop this start.
    writeFile(f / "root-only-good.ovpn", "client\ndev tun\nproto udp\nremote 10.213.0.1 1194\n", 0600);
    auto driver = Driver::make("10.213.0.1", (f / "root-only-good.ovpn").string(), {}, "u", std::nullopt,
                               {"/usr/sbin/openvpn", "/usr/sbin/openvpn", runtime}, caller);
    try {
        driver->start();
        ADD_FAILURE() << "started with a file the caller cannot read";
        // Ends the session that should not have started, so that no process outlives the failed
        // test.
        driver->stop();
    } catch (const ConfigErrorException& e) {
        EXPECT_STREQ(e.what(), "Config file can't be read.");
    }
    EXPECT_FALSE(driver->pid());
}

TEST(DriverTest, AConnectThatNeverComesUpEndsAsAFailedConnectWithinItsBound) {
    if (::geteuid() != 0) GTEST_SKIP() << "the programs the helper runs must be root's";
    testsupport::TempHome home;
    auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    ::chmod(bin.c_str(), 0755);
    // Stands in for an OpenVPN whose management interface never says it listens.
    writeFile(bin / "silent-openvpn", "#!/bin/sh\nexec sleep 30\n", 0755);
    // The real one, quiet by its configuration, towards a loopback port where no gateway answers.
    auto ca = home.path() / "ca.pem";
    // The client configuration below needs a CA certificate to be accepted. One made on the spot
    // will do, since no server ever answers; -nodes leaves the key without a passphrase, so
    // openssl does not stop to ask.
    ASSERT_EQ(labsupport::OpenVPNLab::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                           "-nodes", "-keyout", (home.path() / "ca.key").string(), "-out", ca.string(), "-days",
                                           "1", "-subj", "/CN=velmora-test"}),
              0);
    writeFile(home.path() / "quiet.ovpn",
              "client\ndev tun\nproto udp\nremote 127.0.0.1 9\nnobind\nauth-user-pass\nverb 1\n<ca>\n" +
                  labsupport::OpenVPNLab::readFile(ca) + "</ca>\n",
              0600);
    writeFile(home.path() / "silent.ovpn", "client\ndev tun\nverb 1\n", 0600);

    // listens tells whether the management interface comes up, and with it which of the two
    // closing checks applies.
    struct Case { std::filesystem::path program; std::string config; bool listens; };
    const Case cases[] = {
        {bin / "silent-openvpn", "silent.ovpn", false},
        {"/usr/sbin/openvpn", "quiet.ovpn", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        auto runtime = home.path() / "private";
        std::filesystem::create_directories(runtime);
        DriverEnvironment environment{c.program, "/usr/bin/true", runtime};
        // Shortens the bound on connecting so that both cases end in seconds.
        environment.connectTimeout = 3s;
        auto driver = Driver::make("127.0.0.1", (home.path() / c.config).string(), {}, "u", std::string("p"), environment,
                                   rootCaller());
        auto recorder = std::make_shared<DriverRecorder>();
        driver->setDelegate(recorder);
        std::atomic<bool> failed{false};
        // The handler only sets a flag, atomic because it is called while this thread waits. The
        // test stops the driver itself afterwards.
        driver->setReconnectTimeoutHandler([&] { failed = true; });
        auto started = std::chrono::steady_clock::now();
        driver->start();
        ASSERT_TRUE(driver->pid());
        EXPECT_TRUE(eventually([&] { return failed.load(); }, 15s));
        auto took = std::chrono::steady_clock::now() - started;
        // The bound is 3 seconds and the rest is slack for a slow machine. The longer wait above
        // lets a late end show up as a wrong duration instead of no answer at all.
        EXPECT_LT(took, 6s);
        if (c.listens) {
            // The file's "verb 1" did not hide the management interface from the driver.
            std::lock_guard l(recorder->m);
            // The program's own output reaches the recorder as "raw" events, so the line is
            // searched for inside each event instead of compared with it.
            bool sawListening = std::any_of(recorder->events.begin(), recorder->events.end(), [](const std::string& e) {
                return e.find("MANAGEMENT: unix domain socket listening") != std::string::npos;
            });
            EXPECT_TRUE(sawListening);
        } else {
            // A silent program gives the driver nothing to act on, so an end before 3 seconds
            // would mean that something other than the bound had ended it.
            EXPECT_GE(took, 3s);
        }
        // The helper's handler ends the session (as it does when a connection cannot come back).
        driver->stop();
        // The events still come from other threads, so each look takes the lock. The final state
        // must be the last event, with nothing reported after it.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard l(recorder->m);
            return !recorder->events.empty() && recorder->events.back() == "state 1 127.0.0.1";
        }));
        // An ended session leaves no record behind, so a later start finds no process to end.
        EXPECT_FALSE(std::filesystem::exists(runtime / "openvpn.pid"));
    }
}

TEST(CapabilityCheckTest, NeedsWhatTheServiceKeepsAndNamesWhatIsMissing) {
    std::vector<std::string> names;
    std::uint64_t all = 0;
    // Builds a mask with one bit for each needed capability, at the position of its number:
    // CAP_KILL is 5 and sets the value 32. The shifted 1 is 64 bits wide because capability
    // numbers go beyond 31.
    for (const auto& need : CapabilityCheck::needed()) {
        names.push_back(need.name);
        all |= std::uint64_t{1} << need.capability;
    }
    // The list in the code must equal the one the service is built with, in the same order. A
    // capability added to only one of them fails here.
    EXPECT_EQ(names, labsupport::OpenVPNLab::serviceCapabilities());
    EXPECT_TRUE(CapabilityCheck::missingLines(all).empty());
    // Having more than is needed is no reason for a complaint; only absent bits give lines.
    EXPECT_TRUE(CapabilityCheck::missingLines(~std::uint64_t{0}).empty());
    EXPECT_EQ(CapabilityCheck::missingLines(0).size(), names.size());
    // Clears one bit and leaves the others, so exactly one line must come back, with the name and
    // what fails without it.
    auto lines = CapabilityCheck::missingLines(all & ~(std::uint64_t{1} << CAP_KILL));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Missing capability CAP_KILL: a reader of a caller's configuration that hangs cannot be ended");
}
