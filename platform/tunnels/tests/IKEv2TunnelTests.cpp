// Real IKEv2 tunnels: a responder charon in one network namespace, our IKEv2Tunnel in
// another, joined by a veth pair. Needs root and strongSwan; nothing leaves the namespaces.
#include "platform/tunnels/IKEv2Tunnel.h"
#include "platform/tunnels/ViciClient.h"

#include "testsupport/Command.h"
#include "testsupport/IKEv2Responder.h"
#include "testsupport/NetnsPair.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <unistd.h>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::NetnsPair;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Recorder {
public:
    void operator()(const IKEv2Tunnel::Update& update) {
        std::lock_guard lock(mutex_);
        updates_.push_back(update);
        cv_.notify_all();
    }
    // Waits for an update with the status; returns it.
    std::optional<IKEv2Tunnel::Update> waitFor(IKEv2Tunnel::Status status, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<IKEv2Tunnel::Update> found;
        cv_.wait_for(lock, timeout, [&] {
            for (size_t i = seen_; i < updates_.size(); ++i) {
                if (updates_[i].status == status) {
                    found = updates_[i];
                    seen_ = i + 1;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<IKEv2Tunnel::Update> updates_;
    size_t seen_ = 0;
};

class IKEv2TunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::IKEv2Responder::available()) GTEST_SKIP() << "needs root and strongSwan";
        net_ = std::make_unique<NetnsPair>("ike", "198.18.13");
        responder_ = std::make_unique<testsupport::IKEv2Responder>(*net_, home_.path() / "srv");
    }

    void TearDown() override {
        responder_.reset();
        net_.reset();
    }

    IKEv2Tunnel::Configuration configuration() const {
        IKEv2Tunnel::Configuration c;
        c.serverAddress = net_->serverAddress();
        c.remoteIdentifier = testsupport::IKEv2Responder::identity;
        c.username = testsupport::IKEv2Responder::username;
        c.password = testsupport::IKEv2Responder::password;
        c.trustedRoot = responder_->rootPem();
        c.remoteTrafficSelectors = {"10.6.0.0/24"};
        return c;
    }

    std::unique_ptr<IKEv2Tunnel> makeTunnel(Recorder& recorder, std::filesystem::path charon = "/usr/lib/ipsec/charon",
                                            std::optional<std::filesystem::path> folder = std::nullopt) {
        auto tunnel = std::make_unique<IKEv2Tunnel>(CharonProcess::Options{folder.value_or(home_.path() / "cli"),
                                                                           std::move(charon), net_->client(), std::nullopt, 5000ms});
        tunnel->setObserver([&recorder](const IKEv2Tunnel::Update& u) { recorder(u); });
        return tunnel;
    }

    testsupport::TempHome home_;
    std::unique_ptr<NetnsPair> net_;
    std::unique_ptr<testsupport::IKEv2Responder> responder_;
};

} // namespace

TEST_F(IKEv2TunnelTest, ConnectsPingsAndDisconnects) {
    Recorder recorder;
    auto tunnel = makeTunnel(recorder);
    tunnel->start(configuration());
    ASSERT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::connecting, 5s));
    auto connected = recorder.waitFor(IKEv2Tunnel::Status::connected, 30s);
    ASSERT_TRUE(connected) << readFile(home_.path() / "cli" / "charon.log");
    ASSERT_TRUE(connected->virtualAddress);
    EXPECT_EQ(connected->virtualAddress->rfind("10.6.0.", 0), 0u);
    EXPECT_EQ(NetnsPair::runIn(net_->client(), {"ping", "-c", "1", "-W", "3", "10.6.0.1"}), 0);

    // The password never reaches a file of ours.
    for (auto& entry : std::filesystem::recursive_directory_iterator(home_.path() / "cli")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readFile(entry.path()).find("secret"), std::string::npos) << entry.path();
        }
    }

    tunnel->stop();
    EXPECT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::disconnected, 10s));
    EXPECT_NE(NetnsPair::runIn(net_->client(), {"ping", "-c", "1", "-W", "1", "10.6.0.1"}), 0);
}

// The gateway's DNS servers come with the connected report, those its tunnel carries alone
// (the gateway narrows what it carries to its network and the hosts it names), with charon's
// device when it has one of its own; they go with the tunnel.
TEST_F(IKEv2TunnelTest, TheGatewaysDnsServersTheTunnelCarriesComeWithItsConnect) {
    responder_.reset();
    testsupport::IKEv2Responder::Options options{net_->server(), net_->serverAddress(), home_.path() / "dns-srv"};
    options.dnsServers = {"198.51.100.53"};
    options.uncarriedDnsServers = {"192.0.2.53"};
    responder_ = std::make_unique<testsupport::IKEv2Responder>(options);
    // The server is the gateway's own (charon routes the tunnel's replies from it).
    ASSERT_EQ(NetnsPair::runIn(net_->server(), {"ip", "addr", "add", "198.51.100.53/32", "dev", "lo"}), 0);
    Recorder recorder;
    auto tunnel = makeTunnel(recorder);
    auto c = configuration();
    c.remoteTrafficSelectors = {"0.0.0.0/0"};
    tunnel->start(c);
    auto connected = recorder.waitFor(IKEv2Tunnel::Status::connected, 30s);
    ASSERT_TRUE(connected) << readFile(home_.path() / "cli" / "charon.log") << "gateway:\n"
                           << readFile(home_.path() / "dns-srv" / "charon" / "charon.log");
    EXPECT_EQ(connected->dns.servers, std::vector<std::string>{"198.51.100.53"}) << readFile(home_.path() / "cli" / "charon.log");
    EXPECT_FALSE(connected->dns.routesAllTraffic);
    if (!CharonProcess::kernelSupportsEsp()) {
        EXPECT_EQ(connected->dns.device.rfind("ipsec", 0), 0u) << connected->dns.device;
    }
    EXPECT_EQ(tunnel->dns().servers, connected->dns.servers);

    tunnel->stop();
    EXPECT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::disconnected, 10s));
    EXPECT_TRUE(tunnel->dns().servers.empty());
}

// The tunnel service keeps charon's folder below /run (/run/<service>/ikev2), which charon's
// own private /run covers: the configuration, the control socket and the log must stay in
// reach of both charon and the tunnel.
TEST_F(IKEv2TunnelTest, ConnectsWithItsFolderBelowRun) {
    struct Removed {
        std::filesystem::path path;
        ~Removed() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } top{"/run/velmora-ikev2-test-" + std::to_string(::getpid())};
    const auto folder = top.path / "ikev2";
    Recorder recorder;
    auto tunnel = makeTunnel(recorder, "/usr/lib/ipsec/charon", folder);
    tunnel->start(configuration());
    auto connected = recorder.waitFor(IKEv2Tunnel::Status::connected, 30s);
    ASSERT_TRUE(connected) << readFile(folder / "stdout.log") << readFile(folder / "charon.log");
    EXPECT_EQ(NetnsPair::runIn(net_->client(), {"ping", "-c", "1", "-W", "3", "10.6.0.1"}), 0);
    // charon's log went where the tunnel reads why an attempt failed.
    EXPECT_NE(readFile(folder / "charon.log").find("established"), std::string::npos);
    tunnel->stop();
    EXPECT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::disconnected, 10s));
}

TEST_F(IKEv2TunnelTest, FailuresSayWhy) {
    struct Case {
        const char* name;
        std::function<void(IKEv2Tunnel::Configuration&)> change;
        IKEv2Tunnel::Failure expected;
    };
    std::vector<Case> cases = {
        {"wrong password", [](auto& c) { c.password = "wrong"; }, IKEv2Tunnel::Failure::wrongPassword},
        {"other identity", [](auto& c) { c.remoteIdentifier = "someone.else.test"; }, IKEv2Tunnel::Failure::unknownServerIdentity},
        {"untrusted root", [this](auto& c) { c.trustedRoot = responder_->otherRootPem(); }, IKEv2Tunnel::Failure::unknownServerIdentity},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Recorder recorder;
        auto tunnel = makeTunnel(recorder);
        auto c = configuration();
        test.change(c);
        tunnel->start(c);
        auto ended = recorder.waitFor(IKEv2Tunnel::Status::disconnected, 40s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->failure, test.expected) << ended->message << "\n" << readFile(home_.path() / "cli" / "charon.log");
        tunnel->stop();
    }
}

// One charon for a session of connects: each connect loads only what differs from what
// charon holds, so what changed between two connects must take effect and nothing of the
// earlier one may stay (a root trusted before, a password, an identity). The password of a
// connect that went well stays in charon for the next one and is sent again only when it
// changed; that of a failed connect is gone from charon.
TEST_F(IKEv2TunnelTest, ConnectsAgainWithWhatChangedAndKeepsNothingOfTheEarlierConnect) {
    struct Step {
        const char* name;
        std::function<void(IKEv2Tunnel::Configuration&)> change;
        std::optional<IKEv2Tunnel::Failure> failure;  // none: connects
        bool secretSent;
    };
    const std::vector<Step> steps = {
        {"first connect", [](auto&) {}, std::nullopt, true},
        {"the same again", [](auto&) {}, std::nullopt, false},
        {"another root alone", [this](auto& c) { c.trustedRoot = responder_->otherRootPem(); },
         IKEv2Tunnel::Failure::unknownServerIdentity, true},
        {"the root again", [](auto&) {}, std::nullopt, true},
        {"another password", [](auto& c) { c.password = "wrong"; }, IKEv2Tunnel::Failure::wrongPassword, true},
        {"the password again", [](auto&) {}, std::nullopt, true},
        {"another identity", [](auto& c) { c.remoteIdentifier = "someone.else.test"; },
         IKEv2Tunnel::Failure::unknownServerIdentity, false},
        {"all as at first", [](auto&) {}, std::nullopt, true},
        {"all as at first again", [](auto&) {}, std::nullopt, false},
    };
    // charon says in its log each time it takes a shared key.
    auto secretLoads = [&] {
        const std::string log = readFile(home_.path() / "cli" / "charon.log");
        const std::string said = "loaded EAP shared key";
        size_t count = 0;
        for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) {
            if (at == 0 || log[at - 1] != 'n') ++count;  // not "unloaded"
        }
        return count;
    };
    Recorder recorder;
    auto tunnel = makeTunnel(recorder);
    auto secretsInCharon = [&] {
        ViciClient vici((home_.path() / "cli" / "charon.vici").string());
        vici.connect(5s);
        return vici.request("get-shared", nullptr, 5s).dump();
    };
    size_t loads = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto c = configuration();
        step.change(c);
        tunnel->start(c);
        if (step.failure) {
            auto ended = recorder.waitFor(IKEv2Tunnel::Status::disconnected, 40s);
            ASSERT_TRUE(ended);
            EXPECT_EQ(ended->failure, *step.failure) << ended->message;
        } else {
            auto connected = recorder.waitFor(IKEv2Tunnel::Status::connected, 30s);
            ASSERT_TRUE(connected) << readFile(home_.path() / "cli" / "charon.log");
            ASSERT_TRUE(connected->virtualAddress);
            EXPECT_EQ(connected->virtualAddress->rfind("10.6.0.", 0), 0u);
            EXPECT_EQ(NetnsPair::runIn(net_->client(), {"ping", "-c", "1", "-W", "3", "10.6.0.1"}), 0);
            tunnel->stop();
            ASSERT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::disconnected, 10s));
        }
        const size_t now = secretLoads();
        EXPECT_EQ(now - loads, step.secretSent ? 1u : 0u) << readFile(home_.path() / "cli" / "charon.log");
        loads = now;
        EXPECT_EQ(secretsInCharon().find(IKEv2Tunnel::kSecretName) != std::string::npos, !step.failure);
    }
}

// A charon that ends with its tunnel: while the tunnel is up its rule leads to our own route
// table (never strongSwan's 220); once the tunnel is down, whether stopped or failed, no
// charon, device or rule of it is left, and the next connect starts a fresh one.
TEST_F(IKEv2TunnelTest, ACharonThatEndsWithItsTunnelLeavesNothingAfterIt) {
    auto ip = [this](std::vector<std::string> arguments) {
        std::vector<std::string> argv{"ip", "-n", net_->client()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testsupport::Command::run(argv).output;
    };
    const std::string ourRule = "lookup " + std::to_string(CharonProcess::kRoutingTable);
    auto left = [&] {
        std::string text;
        if (ip({"link", "show"}).find("ipsec0") != std::string::npos) text += "link ipsec0\n";
        const auto rules = ip({"rule", "show"});
        if (rules.find(ourRule) != std::string::npos || rules.find("lookup 220\n") != std::string::npos) text += rules;
        if (std::filesystem::exists(home_.path() / "cli" / "charon.owner")) text += "charon's record\n";
        return text;
    };
    Recorder recorder;
    auto tunnel = std::make_unique<IKEv2Tunnel>(CharonProcess::Options{home_.path() / "cli", "/usr/lib/ipsec/charon",
                                                                       net_->client(), std::nullopt, 5000ms, false, true});
    tunnel->setObserver([&recorder](const IKEv2Tunnel::Update& u) { recorder(u); });
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        tunnel->start(configuration());
        ASSERT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::connected, 30s)) << readFile(home_.path() / "cli" / "charon.log");
        const auto rules = ip({"rule", "show"});
        EXPECT_NE(rules.find(ourRule), std::string::npos) << rules;
        EXPECT_EQ(rules.find("lookup 220\n"), std::string::npos) << rules;
        EXPECT_EQ(NetnsPair::runIn(net_->client(), {"ping", "-c", "1", "-W", "3", "10.6.0.1"}), 0);
        tunnel->stop();
        ASSERT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::disconnected, 10s));
        EXPECT_EQ(left(), "");  // gone before the tunnel said it is down
    }
    auto wrong = configuration();
    wrong.password = "wrong";
    tunnel->start(wrong);
    auto failed = recorder.waitFor(IKEv2Tunnel::Status::disconnected, 40s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->failure, IKEv2Tunnel::Failure::wrongPassword);
    EXPECT_TRUE(testsupport::Command::waitFor([&] { return left().empty(); }, 10s)) << left();
}

// A root service gets announcements at whatever pace a member sends them. Each one that
// changes the root makes charon clear and load again; they must not pile up a thread each.
TEST_F(IKEv2TunnelTest, AFloodOfAnnouncementsKeepsOneThreadAheadAndTheConnectWorks) {
    auto threads = [] {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    Recorder recorder;
    auto tunnel = std::make_unique<IKEv2Tunnel>(CharonProcess::Options{home_.path() / "cli", "/usr/lib/ipsec/charon",
                                                                       net_->client(), std::nullopt, 5000ms, false, true, true});
    tunnel->setObserver([&recorder](const IKEv2Tunnel::Update& u) { recorder(u); });
    // A runtime may start a thread of its own with the process's first (ThreadSanitizer
    // does): it is started here, so that it is not counted as the tunnel's.
    std::thread([] {}).join();
    const size_t before = threads();
    size_t most = before;
    auto other = configuration();
    other.trustedRoot = responder_->otherRootPem();
    other.remoteIdentifier = "elsewhere.lab.test";
    for (int i = 0; i < 400; ++i) {
        tunnel->loadAhead(i % 2 ? configuration() : other);
        most = std::max(most, threads());
    }
    // The thread ahead, and the short one it may start to open a socket in the namespace.
    EXPECT_LE(most, before + 2);
    // The connect then finds the announced root and connection, or loads what differs.
    tunnel->start(configuration());
    ASSERT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::connected, 30s)) << readFile(home_.path() / "cli" / "charon.log");
    EXPECT_EQ(NetnsPair::runIn(net_->client(), {"ping", "-c", "1", "-W", "3", "10.6.0.1"}), 0);
    tunnel->stop();
    ASSERT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::disconnected, 10s));
    tunnel->endAhead();
    EXPECT_LE(threads(), before + 1);
}

// An announcement with another root clears every credential in charon, the secret an earlier
// one loaded among them: the same secret is then loaded again, or the connect finds none.
TEST_F(IKEv2TunnelTest, AnAnnouncementThatChangesTheRootLoadsTheSecretAgain) {
    Recorder recorder;
    auto tunnel = std::make_unique<IKEv2Tunnel>(CharonProcess::Options{home_.path() / "cli", "/usr/lib/ipsec/charon",
                                                                       net_->client(), std::nullopt, 5000ms, false, true, true});
    tunnel->setObserver([&recorder](const IKEv2Tunnel::Update& u) { recorder(u); });
    const auto log = home_.path() / "cli" / "charon.log";
    auto count = [&log](const std::string& text) {
        const auto all = readFile(log);
        size_t found = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++found;
        return found;
    };
    auto other = configuration();
    other.trustedRoot = responder_->otherRootPem();
    other.remoteIdentifier = "elsewhere.lab.test";
    // One announcement at a time, each loaded before the next comes.
    tunnel->loadAhead(other);
    ASSERT_TRUE(testsupport::Command::waitFor([&] { return count("shared key") >= 1; }, 20s)) << readFile(log);
    tunnel->loadAhead(configuration());
    ASSERT_TRUE(testsupport::Command::waitFor([&] { return count("loaded certificate") >= 2; }, 20s)) << readFile(log);
    tunnel->start(configuration());
    ASSERT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::connected, 30s)) << readFile(log);
    EXPECT_EQ(NetnsPair::runIn(net_->client(), {"ping", "-c", "1", "-W", "3", "10.6.0.1"}), 0);
    tunnel->stop();
    ASSERT_TRUE(recorder.waitFor(IKEv2Tunnel::Status::disconnected, 10s));
    tunnel->endAhead();
}

TEST_F(IKEv2TunnelTest, MissingCharonFailsClearly) {
    Recorder recorder;
    auto tunnel = makeTunnel(recorder, "/nonexistent/charon");
    tunnel->start(configuration());
    auto ended = recorder.waitFor(IKEv2Tunnel::Status::disconnected, 5s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->failure, IKEv2Tunnel::Failure::charonMissing);
}

TEST_F(IKEv2TunnelTest, SilentGatewayFailsAsNoAnswer) {
    Recorder recorder;
    auto tunnel = makeTunnel(recorder);
    auto c = configuration();
    c.serverAddress = "198.18.13.9";  // nobody there, inside the test's own namespace
    tunnel->start(c);
    auto ended = recorder.waitFor(IKEv2Tunnel::Status::disconnected, 40s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->failure, IKEv2Tunnel::Failure::noAnswer) << ended->message;
}

TEST(IKEv2TunnelClassifyTest, LogLinesToFailure) {
    using F = IKEv2Tunnel::Failure;
    struct Case {
        std::vector<std::string> lines;
        std::string error;
        F expected;
    };
    std::vector<Case> cases = {
        {{"received AUTHENTICATION_FAILED notify error"}, "", F::unknownServerIdentity},
        {{"authentication of 'vpn.lab.test' with RSA_EMSA_PKCS1_SHA2_384 successful", "EAP-MS-CHAPv2 failed with error",
          "received AUTHENTICATION_FAILED notify error"}, "", F::wrongPassword},
        {{"authentication of 'vpn.lab.test' with RSA successful", "received AUTHENTICATION_FAILED notify error"}, "",
         F::wrongPassword},
        {{"constraint check failed: identity 'x' required"}, "", F::unknownServerIdentity},
        {{"no trusted RSA public key found for 'vpn.lab.test'"}, "", F::unknownServerIdentity},
        {{"giving up after 3 retransmits"}, "", F::noAnswer},
        {{}, "establishing IKE_SA failed, peer not responding", F::noAnswer},
        {{"something else"}, "establishing CHILD_SA 'velmora' failed", F::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IKEv2Tunnel::classify(c.lines, c.error), c.expected) << (c.lines.empty() ? c.error : c.lines.back());
    }
}

// The secret goes to charon beside the initiate; only its absence when the gateway asked for
// it earns a second attempt, never a refused password.
TEST(IKEv2TunnelClassifyTest, LogLinesSayTheSecretWasMissing) {
    EXPECT_TRUE(IKEv2Tunnel::secretWasMissing(
        {"server requested EAP_MSCHAPV2 authentication (id 0x9a)", "no EAP key found for hosts '198.18.21.1' - 'member'"}));
    EXPECT_FALSE(IKEv2Tunnel::secretWasMissing({"EAP-MS-CHAPv2 failed with error", "received EAP_FAILURE"}));
    EXPECT_FALSE(IKEv2Tunnel::secretWasMissing({}));
}

// A successful initiate's own log lines name the virtual address and the association, so the
// connected report carries them without asking charon again (a listing of a still-busy
// association came back empty now and then, and the tunnel then had no address).
TEST(IKEv2TunnelClassifyTest, LogLinesToAddressAndAssociation) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> address;
        std::optional<std::string> association;
    };
    const std::vector<Case> cases = {
        {"a connect",
         {"authentication of '198.18.21.1' with EAP successful", "installing new virtual IP 10.6.0.10",
          "IKE_SA velmora[12] established between 198.18.21.2[member]...198.18.21.1[198.18.21.1]"},
         "10.6.0.10", "12"},
        {"IPv6", {"installing new virtual IP fd00::a"}, "fd00::a", std::nullopt},
        {"no address assigned", {"IKE_SA velmora[3] established between a...b"}, std::nullopt, "3"},
        {"not an address", {"installing new virtual IP 10.6.0.10; rm -rf"}, std::nullopt, std::nullopt},
        {"a failed install", {"installing virtual IP 10.6.0.10 failed"}, std::nullopt, std::nullopt},
        {"another connection", {"IKE_SA other[4] established between a...b"}, std::nullopt, std::nullopt},
        {"no number", {"IKE_SA velmora[x] established between a...b"}, std::nullopt, std::nullopt},
        {"nothing", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IKEv2Tunnel::installedVirtualAddress(c.lines), c.address);
        EXPECT_EQ(IKEv2Tunnel::establishedAssociation(c.lines), c.association);
    }
}

// The gateway's DNS servers as charon's log names them, each once, whatever else the line
// or the log holds; never a word that is not an address.
TEST(IKEv2TunnelClassifyTest, LogLinesToDnsServers) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> servers;
    };
    const std::vector<Case> cases = {
        {"two servers in the file",
         {"21:50:01 12[IKE] installing DNS server 10.6.0.53 to /run/x/ikev2/resolv.conf", "21:50:01 12[IKE] installing new virtual IP 10.6.0.10",
          "21:50:01 12[IKE] installing DNS server 1.1.1.1 to /run/x/ikev2/resolv.conf"},
         {"10.6.0.53", "1.1.1.1"}},
        {"through resolvconf", {"installing DNS server fd00::53 via resolvconf"}, {"fd00::53"}},
        {"the same one twice", {"installing DNS server 1.1.1.1 to f", "installing DNS server 1.1.1.1 to f"}, {"1.1.1.1"}},
        {"already installed", {"DNS server 1.1.1.1 already installed, increasing refcount"}, {}},
        {"not an address", {"installing DNS server 1.1.1.1;reboot to f", "installing DNS server 1.1.1 to f"}, {}},
        {"nothing after it", {"installing DNS server 1.1.1.1"}, {}},
        {"removed", {"removing DNS server 1.1.1.1 via resolvconf"}, {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IKEv2Tunnel::givenDnsServers(c.lines), c.servers);
    }
    std::vector<std::string> many;
    for (int i = 1; i <= 20; ++i) many.push_back("installing DNS server 10.0.0." + std::to_string(i) + " to f");
    EXPECT_EQ(IKEv2Tunnel::givenDnsServers(many).size(), 8u);
}

// Only a server inside what the gateway lets through the tunnel can be asked through it.
TEST(IKEv2TunnelClassifyTest, DnsServersTheTunnelCarries) {
    struct Case {
        const char* name;
        std::vector<std::string> selectors;
        std::vector<std::string> carried;
    };
    const std::vector<std::string> servers{"10.6.0.53", "1.1.1.1", "192.0.2.53", "fd00::53"};
    const std::vector<Case> cases = {
        {"the gateway's network", {"10.6.0.0/24"}, {"10.6.0.53"}},
        {"its network and a host", {"10.6.0.0/24", "1.1.1.1/32"}, {"10.6.0.53", "1.1.1.1"}},
        {"a host without a length", {"192.0.2.53"}, {"192.0.2.53"}},
        {"a neighbour host", {"1.1.1.2/32"}, {}},
        {"an odd length", {"192.0.2.0/25", "1.1.1.0/31"}, {"1.1.1.1", "192.0.2.53"}},
        {"all IPv4", {"0.0.0.0/0"}, {"10.6.0.53", "1.1.1.1", "192.0.2.53"}},
        {"IPv6 only", {"fd00::/64"}, {"fd00::53"}},
        {"nothing", {}, {}},
        {"not selectors", {"10.6.0.0/33", "10.6.0.0/", "garbage", "10.6.0.0/2x"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IKEv2Tunnel::carriedBy(servers, c.selectors), c.carried);
    }
}

TEST(IKEv2TunnelConnectionTest, ProposalsIdentitiesAndNoSecret) {
    IKEv2Tunnel::Configuration c;
    c.serverAddress = "198.18.13.1";
    c.username = "member";
    c.password = "hunter2";
    auto tree = IKEv2Tunnel::connectionFor(c, "velmora");
    const auto& conn = tree["velmora"];
    EXPECT_EQ(conn["proposals"][0], "aes256gcm16-prfsha384-modp3072");
    EXPECT_EQ(conn["children"]["velmora"]["esp_proposals"][0], "aes256-sha256");
    EXPECT_EQ(conn["rekey_time"], "480m");
    EXPECT_EQ(conn["remote-1"]["id"], "198.18.13.1");  // no remote identifier: the address
    EXPECT_EQ(conn["local-1"]["id"], "member");
    c.localIdentifier = "gateway-7";
    c.remoteIdentifier = "vpn.example";
    auto tagged = IKEv2Tunnel::connectionFor(c, "velmora")["velmora"];
    EXPECT_EQ(tagged["local-1"]["id"], "gateway-7");
    EXPECT_EQ(tagged["local-1"]["eap_id"], "member");
    EXPECT_EQ(tagged["remote-1"]["id"], "vpn.example");
    EXPECT_EQ(tree.dump().find("hunter2"), std::string::npos);
}
