// The real helper daemon with the real openvpn, against a real OpenVPN server in a
// network namespace, driven by the application's OpenVPNManager over the socket. Root only.
#include "OpenVPNLab.h"
#include "testsupport/ThrowawayUser.h"

#include "OpenVPNHelperSDK/DaemonHelperInstaller.h"
#include "OpenVPNHelperSDK/HelperServiceProxy.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "OpenVPNHelperSDK/OpenVPNManager.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"

#include "AlwaysOnVPNHelper/FirewallPlan.h"

#include "testsupport/Command.h"
#include "testsupport/LabResolver.h"
#include "testsupport/LoopbackHttpService.h"
#include "testsupport/OpenVPNServer.h"
#include "testsupport/TempHome.h"

#include <platform/ipc/IpcConnection.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

using namespace openvpnhelper;
using labsupport::OpenVPNLab;
using namespace std::chrono_literals;
using Case = OpenVPNManagerStatus::Case;

namespace {

struct Recorder : OpenVPNManagerStatusObserver, OpenVPNManagerDelegate {
    std::mutex m;
    std::vector<OpenVPNManagerStatus> seen;
    std::atomic<int> failures{0};
    void openVPNManagerStatusDidChange(const OpenVPNManagerStatus& s) override {
        std::lock_guard l(m);
        seen.push_back(s);
    }
    void didFailToConnectToVPN() override { ++failures; }
    void didFailToReachHelper() override { ++unreachable; }
    std::atomic<int> unreachable{0};
    bool saw(Case kind) {
        std::lock_guard l(m);
        return std::any_of(seen.begin(), seen.end(), [&](const auto& s) { return s.kind == kind; });
    }
    Case last() {
        std::lock_guard l(m);
        return seen.empty() ? Case::invalid : seen.back().kind;
    }
    std::string trail() {
        std::lock_guard l(m);
        std::string t;
        for (auto& s : seen) t += toString(s.kind) + " ";
        return t;
    }
    void clear() {
        std::lock_guard l(m);
        seen.clear();
        failures = 0;
        unreachable = 0;
    }
};

// One HTTP GET from inside a network namespace (only the thread that asks enters it), with
// bounded waits; the whole answer, or nothing when no connection or answer came.
std::string httpGetIn(const std::string& ns, const std::string& address, int port, const std::string& path) {
    std::string answer;
    std::thread([&] {
        int nsFd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) return;
        bool entered = ::setns(nsFd, CLONE_NEWNET) == 0;
        ::close(nsFd);
        if (!entered) return;
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
            if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
                char buffer[4096];
                for (int reads = 0; reads < 64; ++reads) {
                    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    answer.append(buffer, static_cast<size_t>(n));
                }
            }
        }
        ::close(fd);
    }).join();
    return answer;
}

struct NoInstaller : HelperInstaller {
    bool installHelper() override { return false; }
};

class HelperIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces, tunnel devices, a root daemon";
        lab_ = std::make_unique<OpenVPNLab>();
    }

    std::shared_ptr<OpenVPNManager> manager() {
        OpenVPNManagerOptions o;
        o.socketPath = lab_->socketPath();
        o.templateResources = lab_->templateResources();
        o.installer = std::make_shared<NoInstaller>();
        auto m = OpenVPNManager::make("com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane", o);
        m->registerStatusObserver(recorder_);
        m->setDelegate(recorder_);
        EXPECT_TRUE(OpenVPNLab::waitFor([&] { return m->vpnManager()->helperVersion().has_value(); }, 10s)) << lab_->helperLog();
        return m;
    }

    static OpenVPNConnectionConfig config(OpenVPNConnectionProtocol proto, std::string password = OpenVPNLab::password) {
        return OpenVPNConnectionConfig("lab", OpenVPNLab::serverAddress, proto, std::vector<std::string>{"10.214.0.53"},
                                       std::nullopt, OpenVPNLab::username, std::move(password), "tag-7");
    }

    bool waitFor(Case kind, std::chrono::milliseconds limit = 30s) {
        return OpenVPNLab::waitFor([&] { return recorder_->saw(kind); }, limit);
    }

    testsupport::TempHome home_;
    std::unique_ptr<OpenVPNLab> lab_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

} // namespace

TEST_F(HelperIntegrationTest, ConnectReportsAddressAndTrafficThenDisconnects) {
    lab_->startServer("udp");
    lab_->startServer("tcp");
    lab_->startHelper();
    auto m = manager();
    for (auto proto : {OpenVPNConnectionProtocol::udp, OpenVPNConnectionProtocol::tcp}) {
        SCOPED_TRACE(toString(proto));
        recorder_->clear();
        m->connect(config(proto));
        ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail() << lab_->helperLog();
        EXPECT_EQ(m->status().serverIp, OpenVPNLab::serverAddress);
        EXPECT_EQ(m->status().tag, "tag-7");
        // The connected state names the gateway's address; traffic counts follow every second.
        EXPECT_TRUE(OpenVPNLab::waitFor([&] { return m->assignedIp() == OpenVPNLab::serverAddress; }, 5s));
        EXPECT_TRUE(OpenVPNLab::waitFor([&] { return m->dataUsage().first > 0 && m->dataUsage().second > 0; }, 10s));
        std::string tunnelNet = proto == OpenVPNConnectionProtocol::udp ? "10.214.0." : "10.215.0.";
        std::string addresses = lab_->work() / "addr.txt";
        OpenVPNLab::run({"ip", "-n", lab_->clientNamespace(), "-4", "addr", "show"}, addresses);
        EXPECT_NE(OpenVPNLab::readFile(addresses).find(tunnelNet), std::string::npos);
        std::filesystem::remove(addresses);
        if (proto == OpenVPNConnectionProtocol::udp) {
            // An application that connects to the helper now learns at once that the tunnel is up.
            auto second = std::make_shared<Recorder>();
            OpenVPNManagerOptions o;
            o.socketPath = lab_->socketPath();
            o.templateResources = lab_->templateResources();
            o.installer = std::make_shared<NoInstaller>();
            auto other = OpenVPNManager::make("com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane", o);
            other->registerStatusObserver(second);
            EXPECT_TRUE(OpenVPNLab::waitFor([&] { return second->saw(Case::connected); }, 10s)) << second->trail();
        }
        // The DNS tool ran as the up script with the DNS servers.
        EXPECT_NE(OpenVPNLab::readFile(lab_->dnsToolLog()).find("set dns=10.214.0.53"), std::string::npos);

        m->disconnect();
        ASSERT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->last() == Case::disconnected; }, 20s)) << recorder_->trail();
        EXPECT_TRUE(recorder_->saw(Case::disconnecting));
        EXPECT_EQ(recorder_->failures, 0);
        EXPECT_NE(OpenVPNLab::readFile(lab_->dnsToolLog()).find("restore"), std::string::npos);
        std::filesystem::remove(lab_->dnsToolLog());
        // Nothing of the session is left in the helper's folder.
        EXPECT_TRUE(OpenVPNLab::waitFor([&] { return !std::filesystem::exists(lab_->runtimeFolder() / "openvpn.pid"); }, 5s));
    }
    // A connect while a tunnel is up replaces it: the old session ends first.
    m->connect(config(OpenVPNConnectionProtocol::udp));
    ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail();
    recorder_->clear();
    m->connect(config(OpenVPNConnectionProtocol::tcp));
    ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail() << lab_->helperLog();
    EXPECT_TRUE(recorder_->saw(Case::disconnecting)) << recorder_->trail();
    m->disconnect();
    ASSERT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->last() == Case::disconnected; }, 20s)) << recorder_->trail();

    std::string log = lab_->helperLog();
    EXPECT_NE(log.find("[DEBUG] Will start service"), std::string::npos);
    EXPECT_NE(log.find("[DEBUG] Did innitiate connection"), std::string::npos);
    EXPECT_NE(log.find("[DEBUG] clientDriverStateChange: connected"), std::string::npos);
    // The password never reaches the log.
    EXPECT_EQ(log.find("horse"), std::string::npos);
}

TEST_F(HelperIntegrationTest, TheApplicationsConfigurationCarriesPingAndTCPThroughTheTunnel) {
    lab_->startServer("udp");
    lab_->startServer("tcp");
    lab_->startHelper();
    auto m = manager();
    struct Transport {
        OpenVPNConnectionProtocol proto;
        const char* server;
        std::string gatewayInside;  // the server's own address in the tunnel
    };
    const Transport cases[] = {{OpenVPNConnectionProtocol::udp, "udp", "10.214.0.1"},
                          {OpenVPNConnectionProtocol::tcp, "tcp", "10.215.0.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        recorder_->clear();
        // A web service of the gateway's side that only the tunnel reaches.
        testsupport::LoopbackHttpService::Options web;
        web.bindAddress = c.gatewayInside;
        web.networkNamespace = lab_->serverNamespace();
        web.workerThreads = 1;
        testsupport::LoopbackHttpService service(web);
        service.respond("GET", "/through", testsupport::ScriptedResponse::json(200, "\"through the tunnel\""));

        m->connect(config(c.proto));  // the configuration file as the application writes it
        ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail() << lab_->helperLog();
        auto pingLog = lab_->work() / "ping.log";
        EXPECT_EQ(OpenVPNLab::run({"ip", "netns", "exec", lab_->clientNamespace(), "ping", "-c", "3", "-W", "2", "-n",
                                   c.gatewayInside},
                                  pingLog),
                  0)
            << OpenVPNLab::readFile(pingLog) << OpenVPNLab::readFile(lab_->work() / "server" / ("server-" + std::string(c.server) + ".log"));
        std::filesystem::remove(pingLog);
        auto answer = httpGetIn(lab_->clientNamespace(), c.gatewayInside, service.port(), "/through");
        EXPECT_NE(answer.find("200"), std::string::npos) << answer;
        EXPECT_NE(answer.find("through the tunnel"), std::string::npos) << answer;
        // Both ends read each packet's framing alike.
        auto serverLog = OpenVPNLab::readFile(lab_->work() / "server" / ("server-" + std::string(c.server) + ".log"));
        EXPECT_EQ(serverLog.find("unknown IP version"), std::string::npos) << serverLog;

        m->disconnect();
        ASSERT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->last() == Case::disconnected; }, 20s)) << recorder_->trail();
    }
}

TEST_F(HelperIntegrationTest, HelperWithoutTheTunnelCapabilitySaysSoAndTheSessionEnds) {
    lab_->startServer("udp");
    auto fewer = OpenVPNLab::serviceCapabilities();
    std::erase(fewer, "CAP_NET_ADMIN");
    lab_->startHelper(fewer);
    auto m = manager();
    m->connect(config(OpenVPNConnectionProtocol::udp));
    // OpenVPN cannot make its device and ends; the session ends with it.
    ASSERT_TRUE(OpenVPNLab::waitFor([&] { return lab_->helperLog().find("OpenVPN ended before") != std::string::npos; }, 30s))
        << recorder_->trail() << lab_->helperLog();
    EXPECT_TRUE(waitFor(Case::disconnected, 5s)) << recorder_->trail();
    EXPECT_FALSE(recorder_->saw(Case::connected));
    std::string log = lab_->helperLog();
    EXPECT_NE(log.find("[DEBUG] Missing capability CAP_NET_ADMIN: OpenVPN cannot create the tunnel device"), std::string::npos) << log;
    EXPECT_NE(log.find("[DEBUG] OpenVPN ended before the connection came up (exit status 1)"), std::string::npos) << log;
    EXPECT_EQ(log.find("Missing capability CAP_SETUID"), std::string::npos);
}

TEST_F(HelperIntegrationTest, WrongPasswordReportsTheFailure) {
    lab_->startServer("udp");
    lab_->startHelper();
    auto m = manager();
    m->connect(config(OpenVPNConnectionProtocol::udp, "wrong"));
    ASSERT_TRUE(waitFor(Case::error)) << recorder_->trail() << lab_->helperLog();
    EXPECT_FALSE(recorder_->saw(Case::connected));
    // OpenVPN gives up by itself; the session ends disconnected.
    EXPECT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->last() == Case::disconnected; }, 20s)) << recorder_->trail();
}

TEST_F(HelperIntegrationTest, ServerGoneReconnectsThenFails) {
    lab_->startServer("udp");
    lab_->startHelper();
    auto m = manager();
    m->connect(config(OpenVPNConnectionProtocol::udp));
    ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail() << lab_->helperLog();
    recorder_->clear();
    lab_->stopServer("udp");  // tells its clients to restart, then goes
    ASSERT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->failures == 1; }, 30s)) << recorder_->trail() << lab_->helperLog();
    EXPECT_TRUE(waitFor(Case::reasserting, 10s)) << recorder_->trail();
    EXPECT_TRUE(recorder_->saw(Case::error));
    EXPECT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->last() == Case::disconnected; }, 20s)) << recorder_->trail();
    std::string log = lab_->helperLog();
    EXPECT_NE(log.find("[DEBUG] increaseReconnectCount"), std::string::npos);
}

// The helper stops in the middle of a session: the session is reported as ended, a connect
// meanwhile ends at once as one that found no helper (not as a gateway that failed), and
// once the helper is back the next connect goes through it.
TEST_F(HelperIntegrationTest, HelperGoneMidSessionFailsTheConnectUntilItIsBack) {
    lab_->startServer("udp");
    lab_->startHelper();
    auto m = manager();
    m->connect(config(OpenVPNConnectionProtocol::udp));
    ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail() << lab_->helperLog();
    recorder_->clear();
    lab_->stopHelper();
    ASSERT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->last() == Case::disconnected; }, 20s)) << recorder_->trail();

    recorder_->clear();
    m->connect(config(OpenVPNConnectionProtocol::udp));
    ASSERT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->unreachable == 1; }, 20s)) << recorder_->trail();
    ASSERT_TRUE(waitFor(Case::error, 10s)) << recorder_->trail();
    EXPECT_EQ(recorder_->failures, 0);
    ASSERT_TRUE(m->status().error.has_value());
    EXPECT_EQ(m->status().error->domain, "VPNManager.Exception");

    lab_->startHelper();
    recorder_->clear();
    m->connect(config(OpenVPNConnectionProtocol::udp));
    ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail() << lab_->helperLog();
    EXPECT_EQ(recorder_->unreachable, 0);
    m->disconnect();
    ASSERT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->last() == Case::disconnected; }, 20s)) << recorder_->trail();
}

TEST_F(HelperIntegrationTest, PeersAreCheckedByTheirKernelCredentials) {
    lab_->startHelper();
    std::string nobody = "65534";
    auto probe = [&](std::vector<std::string> groups) {
        std::vector<std::string> argv = {VELMORA_HELPER_PROBE, lab_->socketPath().string(), nobody, nobody};
        for (auto& g : groups) argv.push_back(g);
        return OpenVPNLab::run(argv, lab_->work() / "probe.log");
    };
    // May open the socket (its group) but is not allowed: refused, the link invalidated.
    EXPECT_EQ(probe({std::to_string(OpenVPNLab::socketGroup)}), 3);
    EXPECT_NE(lab_->helperLog().find("[DEBUG] shouldAcceptNewConnection codesign is not valid"), std::string::npos);
    EXPECT_NE(lab_->helperLog().find("[DEBUG] refused peer uid 65534"), std::string::npos);
    // A member of an allowed group is served.
    EXPECT_EQ(probe({std::to_string(OpenVPNLab::socketGroup), std::to_string(OpenVPNLab::allowedGroup)}), 0);
    EXPECT_NE(OpenVPNLab::readFile(lab_->work() / "probe.log").find("version 3.3.1"), std::string::npos);
    // Without the socket's group the file itself keeps the peer out.
    EXPECT_EQ(probe({}), 3);
}

TEST_F(HelperIntegrationTest, HelperRefusesWhatItMustNotRun) {
    lab_->startHelper();
    auto connection = platform::IpcConnection::connectTo(lab_->socketPath());
    connection->resume();
    HelperServiceProxy proxy(connection);
    auto request = [&](const std::string& identifier, const std::string& configPath, std::vector<std::string> dns,
                       std::string username) {
        std::mutex mu;
        std::optional<HelperErrorInfo> error;
        proxy.connect(identifier, "/tmp/not-used", configPath, dns, username, std::string("pw"), [&](HelperErrorInfo e) {
            std::lock_guard l(mu);
            error = e;
        });
        OpenVPNLab::waitFor([&] {
            std::lock_guard l(mu);
            return error.has_value();
        }, 10s);
        std::lock_guard l(mu);
        return error ? error->description : std::string("(no reply)");
    };
    auto writeConfig = [&](const std::string& name, const std::string& text) {
        auto file = lab_->work() / name;
        std::ofstream(file) << text;
        return file.string();
    };
    std::string good = writeConfig("good.ovpn", "client\ndev tun\nproto udp\nremote 10.213.0.1 1194\n");
    EXPECT_EQ(request("10.213.0.1", writeConfig("evil.ovpn", "client\nup /tmp/evil.sh\n"), {}, "u"), "Bad format of config.");
    EXPECT_EQ(request("10.213.0.1", lab_->work() / "missing.ovpn", {}, "u"), "Config file doesn't exist.");
    EXPECT_EQ(request("10.213.0.1\nup /tmp/evil.sh", good, {}, "u"), "Bad format of config.");
    EXPECT_EQ(request("10.213.0.1", good, {"10.0.0.53; rm -rf /"}, "u"), "Bad format of config.");
    EXPECT_EQ(request("10.213.0.1", good, {}, "u\r\nsignal SIGTERM"), "Bad format of config.");
    std::mutex mu;
    std::optional<std::int64_t> state;
    proxy.state([&](std::int64_t s) {
        std::lock_guard l(mu);
        state = s;
    });
    ASSERT_TRUE(OpenVPNLab::waitFor([&] {
        std::lock_guard l(mu);
        return state.has_value();
    }, 5s));
    EXPECT_EQ(*state, 1);
    connection->invalidate();
}

TEST_F(HelperIntegrationTest, InstallerStartsTheDaemonWhenNoServiceManagerRuns) {
    DaemonHelperInstaller::Options io;
    io.daemonProgram = VELMORA_HELPER_BUILD_PROGRAM;
    auto command = lab_->helperCommand();
    io.daemonArguments.assign(command.begin() + 1, command.end() - 1);  // without the program and --log-stderr
    io.socketPath = lab_->socketPath();
    io.systemdRuntime = lab_->work() / "no-systemd";
    auto installer = std::make_shared<DaemonHelperInstaller>(io);
    OpenVPNManagerOptions o;
    o.socketPath = lab_->socketPath();
    o.templateResources = lab_->templateResources();
    o.installer = installer;
    auto m = OpenVPNManager::make("com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane", o);
    bool linked = OpenVPNLab::waitFor([&] { return m->vpnManager()->helperVersion() == "3.3.1"; }, 15s);
    auto pid = installer->startedDaemon();
    if (pid) {
        // The installer reaps its daemon; here we only ask it to end and watch it go.
        ::kill(*pid, SIGTERM);
        if (!OpenVPNLab::waitFor([&] { return ::kill(*pid, 0) != 0; }, 15s)) ::kill(*pid, SIGKILL);
    }
    EXPECT_TRUE(linked);
    ASSERT_TRUE(pid);
}

TEST_F(HelperIntegrationTest, LeftoverOpenVPNOfACrashedHelperIsEnded) {
    lab_->startServer("udp");
    lab_->startHelper();
    auto m = manager();
    m->connect(config(OpenVPNConnectionProtocol::udp));
    ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail() << lab_->helperLog();
    std::ifstream record(lab_->runtimeFolder() / "openvpn.pid");
    pid_t leftover = 0;
    ASSERT_TRUE(record >> leftover);
    lab_->stopHelper(/*kill=*/true);
    ASSERT_EQ(::kill(leftover, 0), 0);  // OpenVPN outlived its helper
    lab_->startHelper();
    EXPECT_TRUE(OpenVPNLab::waitFor([&] { return ::kill(leftover, 0) != 0; }, 15s));
    EXPECT_NE(lab_->helperLog().find("[DEBUG] Killed current process"), std::string::npos);
}

TEST_F(HelperIntegrationTest, QuietConfigurationStillConnects) {
    // "verb 1" hides the line that says the management interface listens; the helper's own
    // verbosity comes after the file, so the session still comes up.
    lab_->startServer("udp");
    lab_->startHelper();
    VPNConfigFile file(config(OpenVPNConnectionProtocol::udp), TemplateResources::load(lab_->templateResources()));
    std::string text = *file.fileContents();
    auto pos = text.find("verb 3");
    ASSERT_NE(pos, std::string::npos);
    text.replace(pos, 6, "verb 1");
    auto path = lab_->work() / "quiet.ovpn";
    std::ofstream(path) << text;

    auto connection = platform::IpcConnection::connectTo(lab_->socketPath());
    connection->resume();
    HelperServiceProxy proxy(connection);
    std::atomic<bool> refused{false};
    proxy.connect(OpenVPNLab::serverAddress, "/tmp/not-used", path.string(), {}, OpenVPNLab::username,
                  std::string(OpenVPNLab::password), [&](HelperErrorInfo) { refused = true; });
    auto state = [&] {
        auto answer = std::make_shared<std::atomic<std::int64_t>>(-1);
        proxy.state([answer](std::int64_t s) { *answer = s; });
        OpenVPNLab::waitFor([&] { return *answer != -1; }, 5s);
        return answer->load();
    };
    EXPECT_TRUE(OpenVPNLab::waitFor([&] { return state() == 0; }, 30s)) << lab_->helperLog();
    EXPECT_FALSE(refused);
    proxy.disconnect();
    EXPECT_TRUE(OpenVPNLab::waitFor([&] { return state() == 1; }, 20s)) << lab_->helperLog();
    connection->invalidate();
}

TEST_F(HelperIntegrationTest, CallersConfigurationIsReadWithTheCallersRights) {
    lab_->startHelper();
    labsupport::ThrowawayUser user;
    auto files = lab_->work() / "files";
    std::filesystem::create_directory(files);
    ::chmod(files.c_str(), 0755);
    auto write = [&](const std::filesystem::path& file, const std::string& text, mode_t mode, uid_t owner) {
        std::ofstream(file) << text;
        ::chmod(file.c_str(), mode);
        (void)!::chown(file.c_str(), owner, 0);
    };
    const std::string good = "client\ndev tun\nproto udp\nremote 10.213.0.1 1194\n";
    write(files / "root-only.ovpn", good, 0600, 0);
    std::filesystem::create_directory(files / "private");
    ::chmod((files / "private").c_str(), 0700);
    write(files / "private" / "open.ovpn", good, 0644, 0);
    std::filesystem::create_directory_symlink(files / "private", files / "link");
    // The caller's own file is read: what it holds decides.
    write(files / "own.ovpn", "client\nup /tmp/evil.sh\n", 0600, user.uid());

    struct Case { std::string path; std::string text; std::string answer; };
    const Case cases[] = {
        {"root-only.ovpn", "", "error Config file can't be read."},
        {"link/open.ovpn", "", "error Config file can't be read."},
        {"private/missing.ovpn", "", "error Config file can't be read."},
        {"own.ovpn", "", "error Bad format of config."},
        {"missing.ovpn", "", "error Config file doesn't exist."},
        // A configuration sent as text is checked as it came; the path beside it (one the
        // caller cannot read) is never opened.
        {"root-only.ovpn", "own.ovpn", "error Bad format of config."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.text);
        auto output = lab_->work() / "probe.log";
        std::filesystem::remove(output);
        std::vector<std::string> command{VELMORA_HELPER_PROBE, lab_->socketPath().string(), std::to_string(user.uid()),
                                         std::to_string(user.gid()), std::to_string(OpenVPNLab::socketGroup),
                                         std::to_string(OpenVPNLab::allowedGroup), "--connect", (files / c.path).string()};
        if (!c.text.empty()) command.insert(command.end(), {"--text", (files / c.text).string()});
        int status = OpenVPNLab::run(command, output);
        EXPECT_EQ(status, 0);
        std::string answer = OpenVPNLab::readFile(output);
        EXPECT_EQ(answer.substr(0, answer.find('\n')), c.answer) << lab_->helperLog();
    }
}

namespace {

// Name lookups of a member of the client namespace, and where their packets go: the
// namespace's outgoing DNS packets counted per link (tun* against every other) by an
// nftables table of the test's own, ahead of any filter.
class DnsPath {
public:
    explicit DnsPath(std::string clientNamespace, std::filesystem::path folder)
        : namespace_(std::move(clientNamespace)), folder_(std::move(folder)) {
        nft("table inet velmora_dns_path {\n"
            "\tchain output {\n"
            "\t\ttype filter hook output priority -300; policy accept;\n"
            "\t\tmeta l4proto { tcp, udp } th dport 53 oifname \"tun*\" counter\n"
            "\t\tmeta l4proto { tcp, udp } th dport 53 oifname != \"tun*\" counter\n"
            "\t}\n}\n");
    }
    ~DnsPath() { nft("delete table inet velmora_dns_path\n"); }

    void nft(const std::string& rules) const {
        const auto file = folder_ / "rules.nft";
        std::ofstream(file) << rules;
        const auto result = testsupport::Command::run({"ip", "netns", "exec", namespace_, "nft", "-f", file.string()});
        EXPECT_EQ(result.exitCode, 0) << result.output << rules;
    }

    // DNS packets that left through a tunnel device, and through any other link.
    std::pair<long, long> packets() const {
        const auto text =
            testsupport::Command::run({"ip", "netns", "exec", namespace_, "nft", "list", "table", "inet", "velmora_dns_path"})
                .output;
        static const std::regex counter(R"(counter packets (\d+))");
        std::vector<long> counts;
        for (std::sregex_iterator it(text.begin(), text.end(), counter), end; it != end; ++it) counts.push_back(std::stol((*it)[1]));
        return counts.size() == 2 ? std::pair{counts[0], counts[1]} : std::pair{-1L, -1L};
    }

    // The address a member (nobody) gets for the name with these resolvers in its resolver
    // file, as the DNS tool writes them; empty when the lookup failed.
    std::string lookUp(const std::string& name, const std::vector<std::string>& resolvers) const {
        const auto resolvConf = folder_ / "resolv.conf";
        {
            std::ofstream file(resolvConf);
            for (const auto& resolver : resolvers) file << "nameserver " << resolver << "\n";
            file << "options timeout:2 attempts:1\n";
        }
        ::chmod(resolvConf.c_str(), 0644);
        // A mount namespace of its own shows the file as /etc/resolv.conf to this lookup alone.
        const auto text =
            testsupport::Command::run({"timeout", "20", "ip", "netns", "exec", namespace_, "unshare", "--mount", "sh", "-c",
                                       "mount --bind \"$0\" /etc/resolv.conf && exec setpriv --reuid=65534 --regid=65534 "
                                       "--clear-groups getent ahostsv4 \"$1\"",
                                       resolvConf.string(), name})
                .output;
        return text.substr(0, text.find_first_of(" \t\n"));
    }

private:
    std::string namespace_;
    std::filesystem::path folder_;
};

} // namespace

// The session's DNS servers (here the client's built-in ones, which the DNS tool makes the
// machine's resolvers) are reached through the tunnel even when the gateway routes only its
// own network into it and the LAN has a way to them: a member's lookup is answered, and its
// packets leave through the tunnel and never through the LAN. With the kill switch on, which
// lets DNS out only through a tunnel, the lookup still succeeds.
TEST_F(HelperIntegrationTest, TheSessionsDnsServersAreReachedThroughTheTunnelAlsoUnderTheKillSwitch) {
    lab_->startServer("udp");
    lab_->startServer("tcp");
    lab_->startHelper();
    // The gateway side answers DNS at the resolvers' addresses, and the client's LAN (the
    // veth pair) leads there too: without routes of their own the lookups take the LAN.
    const std::vector<std::string> resolvers{"1.1.1.1", "1.0.0.1"};
    testsupport::LabResolver resolver(lab_->serverNamespace(), resolvers,
                                      {{testsupport::LabResolver::labName, OpenVPNLab::serverAddress}});
    ASSERT_EQ(OpenVPNLab::run({"ip", "-n", lab_->clientNamespace(), "route", "add", "default", "via", OpenVPNLab::serverAddress}),
              0);
    DnsPath path(lab_->clientNamespace(), lab_->work());
    auto m = manager();
    for (auto proto : {OpenVPNConnectionProtocol::udp, OpenVPNConnectionProtocol::tcp}) {
        SCOPED_TRACE(toString(proto));
        recorder_->clear();
        m->connect(OpenVPNConnectionConfig("lab", OpenVPNLab::serverAddress, proto, resolvers, std::nullopt,
                                           OpenVPNLab::username, OpenVPNLab::password, "tag-dns"));
        ASSERT_TRUE(waitFor(Case::connected)) << recorder_->trail() << lab_->helperLog();

        for (const bool killSwitch : {false, true}) {
            SCOPED_TRACE(killSwitch ? "kill switch on" : "kill switch off");
            if (killSwitch) {
                auto plan = alwayson::FirewallPlan::make({OpenVPNLab::serverAddress}, "tun0");
                ASSERT_TRUE(plan);
                path.nft(plan->nftTransaction());
            }
            const auto before = path.packets();
            EXPECT_EQ(path.lookUp(testsupport::LabResolver::labName, resolvers), OpenVPNLab::serverAddress);
            const auto after = path.packets();
            EXPECT_GT(after.first, before.first) << "no lookup crossed the tunnel";
            EXPECT_EQ(after.second, before.second) << "lookups left through the LAN";
        }
        path.nft(alwayson::FirewallPlan::removalTransaction());

        m->disconnect();
        ASSERT_TRUE(OpenVPNLab::waitFor([&] { return recorder_->last() == Case::disconnected; }, 20s)) << recorder_->trail();
    }
    // The routes went with the tunnel: a lookup now takes the LAN.
    const auto before = path.packets();
    EXPECT_EQ(path.lookUp(testsupport::LabResolver::labName, resolvers), OpenVPNLab::serverAddress);
    EXPECT_GT(path.packets().second, before.second);
}
