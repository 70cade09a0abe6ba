// Connect request -> first "connected" through the whole road (connection helper, facade,
// driver, SDK, engine; the probe program in the client namespace) beside the bare engine on
// the same two namespaces in the same run, one tunnel type after another. Each pair gives both
// arms the same head start:
//   OpenVPN    bare `openvpn --config <the service's template>` to "Initialization Sequence
//              Completed" (both arms start openvpn for the connect)
//   Ferrowave  primed: the road, whose provider the tunnel service keeps primed (wireguard-go
//              running), against ferrowave-bare-anchor with wireguard-go started ahead
//              (--engine-ahead), from its key to the first handshake (address/link/route in one
//              rtnetlink batch, the handshake asked for every millisecond);
//              cold: the road with the provider program put in place anew before the connect
//              (so the connect starts the provider and its wireguard-go), against the anchor
//              program started for the connect
//   IKEv2      a bare charon (loaded once, running, as the road's is started ahead) answering a
//              blocking vici `initiate`, as `swanctl --initiate`; on the next line that initiate
//              after one bare TLS 1.3 handshake to the gateway's identity endpoint (a client
//              context made ahead, the lab root its only trust, a full handshake each time),
//              as the road checks the gateway before its start; and the road's own identity
//              check (the SDK's "identity checked" step) against that bare handshake
// Each round pairs the two arms, which alternate which goes first (road first in even rounds),
// each after the same 2.5 s of quiet; printed are the rounds, the arms' medians, the median and
// q1-q3 of the per-round ratios road/bare, and the load before and after. Root only; nothing
// leaves the namespaces, and everything it starts it stops. The road runs as the member does:
// the probe as a throwaway ordinary user, the tunnels in the tunnel service and the OpenVPN
// helper (root); "answered" is the time from the request until a ping and a TCP request through
// the tunnel were answered.
//   connect_road_bench [rounds, default 10] [openvpn|ikev2|ferrowave ...]
// ROAD_TRACE=FILE keeps the probe's timed log of the last tunnel type in FILE, with the
// Ferrowave engine's step times (VELMORA_FERROWAVE_DEBUG=1 for the provider program) and
// the IKEv2 road's ("Connect step: …" of the SDK), and the tunnel service's log in FILE.service
// (with "[IKEv2Tunnel] step …" of the IKEv2 tunnel).
#include "RoadLab.h"

#include "benchsupport/RoundStatistics.h"
#include "platform/tunnels/CharonProcess.h"
#include "platform/tunnels/ViciClient.h"
#include "testsupport/Command.h"
#include "testsupport/TempHome.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

#ifndef FERROWAVE_BARE_ANCHOR
#error "FERROWAVE_BARE_ANCHOR must name ferrowave-bare-anchor"
#endif

using namespace velmora::road;
using benchsupport::RoundStatistics;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A child with its standard input and output on pipes (standard error to a file).
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    std::string buffer;

    Child() = default;
    Child(Child&& other) noexcept { *this = std::move(other); }
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            stop();
            pid = std::exchange(other.pid, -1);
            in = std::exchange(other.in, -1);
            out = std::exchange(other.out, -1);
            buffer = std::move(other.buffer);
        }
        return *this;
    }

    static Child spawn(const std::vector<std::string>& argv, const fs::path& errors, bool withInput) {
        int inPipe[2] = {-1, -1};
        int outPipe[2];
        if ((withInput && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (withInput) posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        Child child;
        int rc = ::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (withInput) ::close(inPipe[0]);
        ::close(outPipe[1]);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
        child.in = withInput ? inPipe[1] : -1;
        child.out = outPipe[0];
        return child;
    }

    // The next line, or nothing when the limit passed or the child closed its output.
    std::optional<std::string> readLine(std::chrono::milliseconds limit) {
        auto deadline = SteadyClock::now() + limit;
        for (;;) {
            if (auto at = buffer.find('\n'); at != std::string::npos) {
                auto line = buffer.substr(0, at);
                buffer.erase(0, at + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    void send(const std::string& line) {
        std::string text = line + "\n";
        (void)!::write(in, text.data(), text.size());
    }

    void stop() {
        if (in >= 0) ::close(in);
        in = -1;
        if (pid > 0) testsupport::Command::stop(pid, 10s);
        pid = -1;
        if (out >= 0) ::close(out);
        out = -1;
    }
    ~Child() { stop(); }
};

// Runs the work on a thread inside the network namespace; children it starts live there too.
template <typename F>
auto inNamespace(const std::string& ns, F work) -> decltype(work()) {
    decltype(work()) result{};
    std::exception_ptr error;
    std::thread([&] {
        int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            error = std::make_exception_ptr(std::runtime_error("cannot enter " + ns));
        } else {
            try {
                result = work();
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (fd >= 0) ::close(fd);
    }).join();
    if (error) std::rethrow_exception(error);
    return result;
}

// Bare openvpn with the service's configuration: start -> "Initialization Sequence Completed".
// With a trace file, each of its lines is noted there with the time it was read.
double bareOpenVPN(const RoadLab& lab, const fs::path& config, std::string* trace) {
    return inNamespace(lab.clientNamespace(), [&] {
        auto start = SteadyClock::now();
        auto child = Child::spawn({"openvpn", "--config", config.string()}, lab.folder() / "bare-openvpn.log", false);
        if (trace) *trace += "bare round\n";
        for (;;) {
            auto line = child.readLine(30s);
            if (!line) return -1.0;
            if (trace) {
                char at[32];
                std::snprintf(at, sizeof at, "%9.1f ", msSince(start));
                *trace += at + *line + "\n";
            }
            if (line->find("Initialization Sequence Completed") != std::string::npos) break;
        }
        double ms = msSince(start);
        child.stop();
        return ms;
    });
}

// The Ferrowave anchor: ferrowave-bare-anchor in the client namespace, timed from the key on
// its standard input to its "status connected", then stopped. Primed, it is started before the
// quiet with wireguard-go running (as the tunnel service keeps the provider primed); cold, it
// is started at the beginning of its timing and forks wireguard-go once the key has come.
class BareFerrowave {
public:
    explicit BareFerrowave(const RoadLab& lab) : lab_(lab) {}

    void startPrimed() { anchor_ = spawn(true); }

    double runPrimed() { return run(SteadyClock::now()); }

    double runCold() {
        auto start = SteadyClock::now();
        anchor_ = spawn(false);
        return run(start);
    }

private:
    Child spawn(bool engineAhead) {
        auto gateway = ferrowave::engine::WireGuardKey::fromBase64(lab_.ferrowaveGatewayPublicKey());
        if (!gateway) throw std::runtime_error("the gateway's public key does not read");
        std::vector<std::string> argv = {FERROWAVE_BARE_ANCHOR,
                                         "--address", std::string(RoadLab::ferrowaveMemberAddress) + "/32",
                                         "--route", "10.6.12.0/24",
                                         "--endpoint", lab_.gatewayAddress() + ":51820",
                                         "--peer-public", gateway->hex()};
        if (engineAhead) argv.push_back("--engine-ahead");
        auto child = inNamespace(lab_.clientNamespace(), [&] { return Child::spawn(argv, log(), true); });
        if (engineAhead) {
            auto line = child.readLine(30s);
            if (!line || *line != "ready") throw std::runtime_error("the anchor's wireguard-go did not start: " + line.value_or("(no answer)"));
        }
        return child;
    }

    double run(SteadyClock::time_point start) {
        anchor_.send(lab_.clientKey().hex());
        auto line = anchor_.readLine(20s);
        double ms = line && *line == "status connected" ? msSince(start) : -1.0;
        if (ms < 0) {
            std::fprintf(stderr, "bare anchor: %s\n%s\n", line.value_or("(no answer)").c_str(),
                         testsupport::Command::readFile(log()).c_str());
        }
        anchor_.send("stop");
        while (auto next = anchor_.readLine(15s)) {
            if (*next == "stopped") break;
        }
        anchor_.stop();
        return ms;
    }

    fs::path log() const { return lab_.folder() / "bare-anchor.log"; }

    const RoadLab& lab_;
    Child anchor_;
};

// One bare TLS handshake to the gateway's identity endpoint, as a small client does it: the
// client context (TLS 1.3 or 1.2, the lab root its only trust) made once, ahead; per
// handshake a TCP connection, a full handshake that must verify the gateway's address, and
// nothing sent after it.
class BareTls {
public:
    explicit BareTls(const RoadLab& lab) : lab_(lab) {
        context_ = SSL_CTX_new(TLS_client_method());
        if (!context_) throw std::runtime_error("no TLS client context");
        SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
        SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(context_, SSL_OP_NO_TICKET);
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        if (SSL_CTX_load_verify_locations(context_, lab.ikev2RootPem().c_str(), nullptr) != 1) {
            throw std::runtime_error("the lab root does not load");
        }
    }
    ~BareTls() { SSL_CTX_free(context_); }
    BareTls(const BareTls&) = delete;
    BareTls& operator=(const BareTls&) = delete;

    // Its time in ms; -1 when it failed.
    double handshake() {
        return inNamespace(lab_.clientNamespace(), [&] {
            const auto start = SteadyClock::now();
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(4443);
            ::inet_pton(AF_INET, lab_.gatewayAddress().c_str(), &address.sin_addr);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            double ms = -1.0;
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                SSL* ssl = SSL_new(context_);
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), lab_.gatewayAddress().c_str());
                SSL_set_fd(ssl, fd);
                if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) ms = msSince(start);
                SSL_free(ssl);
            }
            if (fd >= 0) ::close(fd);
            if (ms < 0) {
                std::fprintf(stderr, "bare TLS handshake failed\n");
                ERR_print_errors_fp(stderr);
            }
            return ms;
        });
    }

private:
    const RoadLab& lab_;
    SSL_CTX* context_ = nullptr;
};

// A bare charon beside the probe's (other ports) with the road's proposals, loaded once.
class BareCharon {
public:
    // Each bare charon has a route table and rule of its own: a charon that ends takes its
    // table's rule with it, and must not take the tunnel service's (whose charon is started
    // ahead and keeps the rule it made at its start) or the other bare charon's.
    explicit BareCharon(const RoadLab& lab, const std::string& folder = "bare-charon", unsigned routingTable = 2208) {
        platform::CharonProcess::Options options;
        options.runtimeFolder = lab.folder() / folder;
        options.networkNamespace = lab.clientNamespace();
        options.ephemeralPorts = true;
        options.routingTable = routingTable;
        options.routingRulePriority = 220 + (routingTable - platform::CharonProcess::kRoutingTable);
        charon_ = std::make_unique<platform::CharonProcess>(options);
        charon_->start();
        vici_ = std::make_unique<platform::ViciClient>(charon_->controlSocket().string());
        vici_->connect(10s);
        using Tree = platform::ViciClient::Tree;
        Tree connection = {{"version", "2"},
                           {"encap", "yes"},
                           {"remote_addrs", Tree::array({lab.gatewayAddress()})},
                           {"proposals", Tree::array({"aes256gcm16-prfsha384-modp3072"})},
                           {"vips", Tree::array({"0.0.0.0"})},
                           {"local-1", {{"auth", "eap-mschapv2"}, {"id", RoadLab::username}, {"eap_id", RoadLab::username}}},
                           {"remote-1", {{"auth", "pubkey"}, {"id", lab.gatewayAddress()}}},
                           {"children",
                            {{"bare",
                              {{"remote_ts", Tree::array({"0.0.0.0/0"})},
                               {"esp_proposals", Tree::array({"aes256-sha256"})},
                               {"start_action", "none"}}}}}};
        for (auto [command, message] : std::vector<std::pair<std::string, Tree>>{
                 {"load-cert", {{"type", "X509"}, {"flag", "CA"}, {"data", testsupport::Command::readFile(lab.ikev2RootPem())}}},
                 {"load-shared", {{"id", "bare-eap"}, {"type", "EAP"}, {"data", RoadLab::password},
                                  {"owners", Tree::array({RoadLab::username})}}},
                 {"load-conn", Tree{{"bare", connection}}}}) {
            auto reply = vici_->request(command, message, 10s);
            if (reply.value("success", "") != "yes") throw std::runtime_error("bare charon refused " + command);
        }
    }

    // `swanctl --initiate`: the blocking initiate until the tunnel is up; then it goes down again.
    double initiate() {
        auto start = SteadyClock::now();
        auto reply = vici_->request("initiate", {{"child", "bare"}, {"ike", "bare"}, {"timeout", "10000"}}, 15s);
        double ms = reply.value("success", "") == "yes" ? msSince(start) : -1.0;
        vici_->request("terminate", {{"ike", "bare"}, {"timeout", "5000"}}, 10s);
        return ms;
    }

private:
    std::unique_ptr<platform::CharonProcess> charon_;
    std::unique_ptr<platform::ViciClient> vici_;
};

struct Figures {
    std::vector<double> road;
    std::vector<double> addresses;
    std::vector<double> answered;
    std::vector<double> bare;
    // Ferrowave: the road with its provider started for the connect, and the anchor started
    // for it.
    std::vector<double> roadCold;
    std::vector<double> bareCold;
    // IKEv2: the bare TLS handshake before the bare initiate (bare + handshake is the anchor of
    // the road, which checks the gateway before it starts), and the road's own identity check.
    std::vector<double> handshake;
    std::vector<double> check;
    // IKEv2: the bare initiate on a charon started and loaded ahead for it alone, as the tunnel
    // service keeps a fresh charon ahead of each connect (the long-lived one has initiated
    // many times before), after its own bare handshake.
    std::vector<double> freshInitiate;
    std::vector<double> freshHandshake;
};

// The quiet before each arm's connect.
constexpr auto kQuiet = 2500ms;

// The road's identity checks so far, in order: the "identity checked" step of each connect
// (its time since the connect was asked for), from the probe's log.
std::vector<double> identityChecks(const RoadLab& lab) {
    static const std::regex checked(R"(Connect step: identity checked [0-9.]+ ms \(([0-9.]+) ms\))");
    std::vector<double> found;
    const auto log = testsupport::Command::readFile(lab.folder() / "probe.log");
    for (std::sregex_iterator it(log.begin(), log.end(), checked), end; it != end; ++it) {
        found.push_back(std::stod((*it)[1]));
    }
    return found;
}

bool bench(Tunnel tunnel, int rounds, Figures& figures) {
    if (const char* trace = std::getenv("ROAD_TRACE"); trace && *trace) {
        ::setenv("VELMORA_FERROWAVE_DEBUG", "1", 1);
    }
    RoadLab lab(tunnel);
    // Ferrowave connects twice a round (primed and cold); one more for the warm-up.
    auto road = lab.road((tunnel == Tunnel::ferrowave ? 2 * rounds : rounds) + 1);
    road["wait_for_go"] = true;
    auto probe = Child::spawn(lab.probeCommand(road), lab.folder() / "probe.log", true);
    std::function<void()> bareAhead = [] {};
    std::function<double()> bare;
    std::unique_ptr<BareCharon> charon;
    std::unique_ptr<BareTls> tls;
    std::unique_ptr<BareFerrowave> anchor;
    fs::path openvpnConfig;
    const char* traceFile = std::getenv("ROAD_TRACE");
    const bool tracing = traceFile && *traceFile;
    std::string bareTrace;
    double handshake = 0;
    switch (tunnel) {
    case Tunnel::openVPN:
        openvpnConfig = lab.plainOpenVPNConfig();
        bare = [&] { return bareOpenVPN(lab, openvpnConfig, tracing ? &bareTrace : nullptr); };
        break;
    case Tunnel::ikev2:
        charon = std::make_unique<BareCharon>(lab);
        tls = std::make_unique<BareTls>(lab);
        // The handshake, then the initiate: the arm's time is the initiate's alone, the
        // handshake's is kept beside it.
        bare = [&] {
            handshake = tls->handshake();
            return handshake < 0 ? -1.0 : charon->initiate();
        };
        break;
    case Tunnel::ferrowave:
        anchor = std::make_unique<BareFerrowave>(lab);
        bareAhead = [&] { anchor->startPrimed(); };
        bare = [&] { return anchor->runPrimed(); };
        break;
    }
    static const std::regex connected(R"(first_connected_ms=([0-9.]+) addresses_ms=([0-9.]+))");
    static const std::regex answeredAt(R"(traffic=ok answered_ms=([0-9.]+))");
    double answered = 0;
    auto roadRound = [&](double& first, double& withAddresses) {
        probe.send("go");
        auto line = probe.readLine(90s);
        std::smatch m;
        if (!line || !std::regex_search(*line, m, connected)) {
            std::fprintf(stderr, "road round failed: %s\n%s\ngateway:\n%s\n", line.value_or("(no answer)").c_str(),
                         testsupport::Command::readFile(lab.folder() / "probe.log").c_str(), lab.gatewayLog().c_str());
            return false;
        }
        first = std::stod(m[1]);
        withAddresses = std::stod(m[2]);
        std::smatch a;
        if (!std::regex_search(*line, a, answeredAt)) {
            std::fprintf(stderr, "road round carried no traffic: %s\n", line->c_str());
            return false;
        }
        answered = std::stod(a[1]);
        auto down = probe.readLine(90s);
        return down && down->find("disconnected") != std::string::npos;
    };
    // One warm-up each: the first connect of a process starts what stays (charon, the helper link).
    double first = 0, withAddresses = 0;
    if (!roadRound(first, withAddresses)) return false;
    bareAhead();
    if (bare() < 0) return false;

    // The SDKs hold their operation queue for two seconds after a stop: a connect asked
    // sooner waits for that, which no first connect of a user does. The bare engine gets the
    // same quiet before it: a gateway that has just served the other arm answers measurably
    // sooner (bare OpenVPN ~1.2 ms of ~18 ms), so the arms also take turns going first.
    for (int i = 0; i < rounds; ++i) {
        double b = -1;
        double check = -1;
        auto roadArm = [&] {
            std::this_thread::sleep_for(kQuiet);
            const auto checksBefore = tunnel == Tunnel::ikev2 ? identityChecks(lab).size() : 0;
            if (!roadRound(first, withAddresses)) return false;
            if (tunnel == Tunnel::ikev2) {
                // This connect's check: the one the log gained (a connect is checked once).
                const auto checks = identityChecks(lab);
                if (checks.size() > checksBefore) check = checks.back();
            }
            return true;
        };
        auto bareArm = [&] {
            bareAhead();
            std::this_thread::sleep_for(kQuiet);
            b = bare();
            if (b < 0) std::fprintf(stderr, "bare round failed\n");
            return b >= 0;
        };
        bool ok = RoundStatistics::oursFirst(i) ? roadArm() && bareArm() : bareArm() && roadArm();
        if (!ok) return false;
        figures.road.push_back(first);
        figures.addresses.push_back(withAddresses);
        figures.answered.push_back(answered);
        figures.bare.push_back(b);
        if (tunnel == Tunnel::ikev2) {
            // After both, on a charon of its own started before the quiet; it ends after its
            // initiate, so it leaves nothing warm for the next arm.
            double freshHandshake = -1, freshInitiate = -1;
            try {
                BareCharon fresh(lab, "bare-charon-fresh", 2209);
                std::this_thread::sleep_for(kQuiet);
                freshHandshake = tls->handshake();
                if (freshHandshake >= 0) freshInitiate = fresh.initiate();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "fresh bare charon: %s\n", e.what());
            }
            if (freshInitiate < 0) return false;
            figures.freshHandshake.push_back(freshHandshake);
            figures.freshInitiate.push_back(freshInitiate);
            figures.handshake.push_back(handshake);
            figures.check.push_back(check);
            std::fprintf(stderr,
                         "round %d: road %.1f, bare initiate %.1f, bare handshake %.2f, identity check %.2f, fresh charon's "
                         "initiate %.1f ms\n",
                         i + 1, first, b, handshake, check, freshInitiate);
        } else {
            std::fprintf(stderr, "round %d: road %.1f, bare %.1f ms\n", i + 1, first, b);
        }
        if (tunnel == Tunnel::ferrowave) {
            // Both arms cold: the provider program put in place anew (its spare is stale, so the
            // connect starts a provider), and the anchor started for its connect.
            double roadCold = -1, bareCold = -1;
            auto coldRoad = [&] {
                lab.reinstallProvider();
                std::this_thread::sleep_for(kQuiet);
                return roadRound(roadCold, withAddresses);
            };
            auto coldBare = [&] {
                std::this_thread::sleep_for(kQuiet);
                bareCold = anchor->runCold();
                return bareCold >= 0;
            };
            ok = RoundStatistics::oursFirst(i) ? coldRoad() && coldBare() : coldBare() && coldRoad();
            if (!ok) return false;
            figures.roadCold.push_back(roadCold);
            figures.bareCold.push_back(bareCold);
            std::fprintf(stderr, "round %d: road cold %.1f, bare cold %.1f ms\n", i + 1, roadCold, bareCold);
        }
    }
    // The probe ends by itself after its last round, and removes its own files on the way
    // out (its service's certificates); a stop before that would leave them behind.
    for (int line = 0; line < 16 && probe.readLine(10s); ++line) {
    }
    probe.stop();
    // The probe's timed log of the run, when asked for (where the road's time goes); for
    // OpenVPN also the helper's log (its steps on the monotonic clock) and bare openvpn's lines.
    if (tracing) {
        testsupport::Command::writeFile(traceFile, testsupport::Command::readFile(lab.folder() / "probe.log"), 0600);
        testsupport::Command::writeFile(std::string(traceFile) + ".service", lab.tunnelServiceLog(), 0600);
        if (tunnel == Tunnel::openVPN) {
            testsupport::Command::writeFile(std::string(traceFile) + ".helper", lab.helperLog(), 0600);
            testsupport::Command::writeFile(std::string(traceFile) + ".bare", bareTrace, 0600);
        }
    }
    return true;
}

// "road/bare" for one pair of arms: their medians and the paired ratios' median and q1-q3.
// A round where either arm has no figure (-1) is left out.
void printPair(const char* name, const char* what, const std::vector<double>& allOurs, const std::vector<double>& allAnchor) {
    std::vector<double> ours, anchor;
    for (std::size_t i = 0; i < allOurs.size() && i < allAnchor.size(); ++i) {
        if (allOurs[i] < 0 || allAnchor[i] < 0) continue;
        ours.push_back(allOurs[i]);
        anchor.push_back(allAnchor[i]);
    }
    const auto ratios = RoundStatistics::spread(RoundStatistics::pairedRatios(ours, anchor));
    std::printf("%-10s %-44s %8.1f %8.1f %9.2fx %6.2fx-%.2fx %4zu\n", name, what, RoundStatistics::quantile(ours, 0.5),
                RoundStatistics::quantile(anchor, 0.5), ratios.median, ratios.q1, ratios.q3, ratios.count);
}

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run as root\n");
        return 2;
    }
    // The daemons of the road set a tunnel's DNS servers into the resolver file and keep its
    // backup beside their data: under a home of the benchmark's own, as in the tests, never in
    // this machine's /etc and /var/lib.
    testsupport::TempHome::sweepAtExit();
    testsupport::TempHome home;
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::map<std::string, Tunnel> named = {{"openvpn", Tunnel::openVPN}, {"ikev2", Tunnel::ikev2}, {"ferrowave", Tunnel::ferrowave}};
    std::vector<std::string> chosen;
    for (int i = 2; i < argc; ++i) {
        if (!named.count(argv[i])) {
            std::fprintf(stderr, "unknown tunnel type %s\n", argv[i]);
            return 2;
        }
        chosen.push_back(argv[i]);
    }
    if (chosen.empty()) chosen = {"openvpn", "ikev2", "ferrowave"};
    std::printf("%d rounds per tunnel type, road and bare paired, the order alternating; medians in ms\n", rounds);
    std::printf("load before: %s\n", RoundStatistics::loadAverage().c_str());
    std::printf("%-10s %-44s %8s %8s %10s %13s %4s\n", "tunnel", "pair (ours / anchor)", "ours", "anchor", "ratio",
                "ratio q1-q3", "rnds");
    int exitCode = 0;
    for (const auto& name : chosen) {
        if (auto why = RoadLab::unavailableReason(named[name]); !why.empty()) {
            std::printf("%-10s skipped: %s\n", name.c_str(), why.c_str());
            continue;
        }
        Figures f;
        bool ok = false;
        try {
            ok = bench(named[name], rounds, f);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        }
        if (!ok) {
            std::printf("%-10s failed\n", name.c_str());
            exitCode = 1;
            continue;
        }
        switch (named[name]) {
        case Tunnel::openVPN: printPair(name.c_str(), "road / bare openvpn", f.road, f.bare); break;
        case Tunnel::ferrowave:
            printPair(name.c_str(), "road primed / anchor with wireguard-go ahead", f.road, f.bare);
            printPair("", "road cold / anchor started for the connect", f.roadCold, f.bareCold);
            break;
        case Tunnel::ikev2: {
            std::vector<double> anchored;
            for (std::size_t i = 0; i < f.bare.size(); ++i) anchored.push_back(f.bare[i] + f.handshake[i]);
            printPair(name.c_str(), "road / bare initiate", f.road, f.bare);
            printPair("", "road / bare initiate + bare TLS handshake", f.road, anchored);
            printPair("", "identity check / bare TLS handshake", f.check, f.handshake);
            std::vector<double> fresh;
            for (std::size_t i = 0; i < f.freshInitiate.size(); ++i) fresh.push_back(f.freshInitiate[i] + f.freshHandshake[i]);
            printPair("", "road / fresh charon's initiate + handshake", f.road, fresh);
            break;
        }
        }
        std::printf("%-10s %-44s %8.1f %8.1f\n", "", "road: with addresses, answered", RoundStatistics::quantile(f.addresses, 0.5),
                    RoundStatistics::quantile(f.answered, 0.5));
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", RoundStatistics::loadAverage().c_str());
    return exitCode;
}
