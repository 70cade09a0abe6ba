// ferrowave-engine-bench: the engine's connect against the bare anchor (ferrowave-bare-anchor),
// and with --road the product's road through the tunnel service, in one run on one gateway.
//
// Two network namespaces made for the run (a gateway running wireguard-go, a client); every
// program under test runs in the client namespace, started by this program (fork, setns, exec:
// no `ip netns exec` in the way). One connect = start → the first handshake seen:
//   engine   ferrowave-engine-run: the provider values on standard input → "status connected"
//   anchor   ferrowave-bare-anchor: the private key on standard input → "status connected"
//   engine primed / anchor primed  the same with wireguard-go started before the input comes
//            (--prepare; --engine-ahead, awaited until it answers), as the provider the tunnel
//            service keeps primed has it running before its start arrives
//   road     ferrowave-sdk-connect --tunnel-service: the SDK's connect → "connected", through the
//            tunnel service (running in the client namespace), which hands the start to the
//            provider program it keeps started ahead (timed inside the SDK tool, from the
//            connect request; the tool itself is started and has saved its profile before)
//   road cold  the same, with the provider program installed anew after the tool's save (which
//            has the service prime a provider) and before the connect, so the service starts
//            the provider for the connect (as every connect did before providers were kept ahead)
// Each arm twice a round: "ahead" (the program started, then the same quiet, then its input:
// as the tunnel service's provider started ahead waits for its start) and "cold" (the quiet,
// then the program started and fed at once: its own process start counted); the primed arms
// once, ahead. Arms alternate their order from round to round, and every arm is preceded by
// the same quiet. Printed: each arm's median and spread, the per-round ratios against the
// anchor of the same round with the same head start (median, quartiles, extremes): the road
// (its provider primed) against the anchor primed, the road cold against the anchor cold; and
// the load before and after.
//
// Root only. Traffic stays between the two namespaces, which are removed at the end.
//   ferrowave-engine-bench [--rounds N] [--quiet-ms Q] [--road] [--logs]
// --logs prints the programs' standard error at the end (with VELMORA_FERROWAVE_DEBUG=1 in the
// environment, the provider's steps of each connect, through the tunnel service's log).
#include "FerrowaveEngine/WireGuardKey.h"

#include <benchsupport/RoundStatistics.h>
#include <testsupport/NetnsPair.h>
#include <testsupport/WireGuardGateway.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef FERROWAVE_ENGINE_RUN
#error "FERROWAVE_ENGINE_RUN must name ferrowave-engine-run"
#endif
#ifndef FERROWAVE_BARE_ANCHOR
#error "FERROWAVE_BARE_ANCHOR must name ferrowave-bare-anchor"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchsupport::RoundStatistics;
using ferrowave::engine::WireGuardKey;

namespace {

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A program of the run, in the client namespace, driven over its standard streams.
class Child {
public:
    // Its standard error goes to `log` (appended).
    Child(int namespaceFd, const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const fs::path& log) {
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> env = environment;  // before the inherited ones, so they count
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (logFd >= 0) ::dup2(logFd, 2);
            if (::setns(namespaceFd, CLONE_NEWNET) != 0) ::_exit(126);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        if (logFd >= 0) ::close(logFd);
        input_ = in[1];
        output_ = out[0];
    }
    ~Child() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0) finish(std::chrono::seconds(10));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] auto written = ::write(input_, text.data(), text.size());
    }
    std::optional<std::string> line(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (true) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                auto text = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd fd{output_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[1024];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads until a line starts with `prefix`; that line, or nothing.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto text = line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
            if (!text) return std::nullopt;
            if (text->rfind(prefix, 0) == 0) return text;
            if (text->rfind("failed", 0) == 0 || text->rfind("status disconnected", 0) == 0) {
                std::fprintf(stderr, "  %s\n", text->c_str());
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // Ends the input (a stop for every program here) and waits, then insists.
    void finish(std::chrono::milliseconds grace) {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        const auto deadline = Clock::now() + grace;
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

struct Arm {
    std::string name;
    std::vector<std::string> argv;
    std::string input;                 // the line that starts the connect
    std::vector<std::string> environment;
    std::string connectedPrefix = "status connected";
    std::string setup;                 // sent at once when not empty; "ready" is awaited after it
    std::function<void()> prepare;     // before the program starts
    bool primed = false;               // runs ahead only, its engine started before its input
};

struct Figures {
    std::map<std::string, std::vector<double>> samples;
};

void printArm(const std::string& name, const std::vector<double>& values) {
    const auto s = RoundStatistics::spread(values);
    std::printf("  %-14s median %7.2f ms  (q1 %7.2f, q3 %7.2f, min %7.2f, max %7.2f, %zu runs)\n", name.c_str(),
                s.median, s.q1, s.q3, s.min, s.max, s.count);
}

void printRatio(const std::string& name, const std::vector<double>& ours, const std::vector<double>& anchor) {
    const auto s = RoundStatistics::spread(RoundStatistics::pairedRatios(ours, anchor));
    if (s.count == 0) return;
    std::printf("  %-26s median %.2fx  (q1 %.2fx, q3 %.2fx, min %.2fx, max %.2fx, %zu rounds)\n", name.c_str(),
                s.median, s.q1, s.q3, s.min, s.max, s.count);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    int quietMs = 300;
    bool road = false;
    bool logs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--quiet-ms" && i + 1 < argc) quietMs = std::max(0, std::atoi(argv[++i]));
        else if (a == "--road") road = true;
        else if (a == "--logs") logs = true;
        else {
            std::fprintf(stderr, "usage: ferrowave-engine-bench [--rounds N] [--quiet-ms Q] [--road] [--logs]\n");
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run as root (network namespaces, TUN devices)\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const std::string loadBefore = RoundStatistics::loadAverage();

    testsupport::NetnsPair namespaces("fwb", "198.18.12");
    const fs::path folder = fs::temp_directory_path() / ("ferrowave-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};
    const auto clientKey = WireGuardKey::generatePrivate();
    testsupport::WireGuardGateway gateway({folder / "gateway", namespaces.server(), "10.6.12.1/24"});
    gateway.setPeer(clientKey.publicKey(), "10.6.12.2/32");
    const int clientNs = ::open(("/run/netns/" + namespaces.client()).c_str(), O_RDONLY | O_CLOEXEC);
    if (clientNs < 0) {
        std::perror("client namespace");
        return 1;
    }

    const nlohmann::json document = {
        {"interface",
         {{"private_key", clientKey.base64()}, {"address", "10.6.12.2/32"}, {"dns", "10.6.12.1"}, {"tunnel_cidrs", "10.6.12.0/24"}}},
        {"peer",
         {{"public_key", gateway.publicKey().base64()},
          {"endpoint", "198.18.12.1:51820"},
          {"allowed_ips", "0.0.0.0/0"},
          {"persistent_keepalive", 25}}}};
    const nlohmann::json values = {
        {"configFileData", document.dump()}, {"includeAllNetworks", false}, {"excludeLocalNetworks", false}};

    std::vector<Arm> arms;
    arms.push_back({"engine", {FERROWAVE_ENGINE_RUN, "--print-dns"}, values.dump(), {}, "status connected", "", {}});
    arms.push_back({"anchor",
                    {FERROWAVE_BARE_ANCHOR, "--address", "10.6.12.2/32", "--route", "10.6.12.0/24", "--endpoint",
                     "198.18.12.1:51820", "--peer-public", gateway.publicKey().hex()},
                    clientKey.hex(),
                    {},
                    "status connected",
                    "",
                    {}});
    // With wireguard-go started before the input, as the primed provider has it.
    auto primedAnchor = arms.back();
    primedAnchor.name = "anchor primed";
    primedAnchor.argv.push_back("--engine-ahead");
    primedAnchor.primed = true;
    arms.push_back(primedAnchor);
    auto primedEngine = arms.front();
    primedEngine.name = "engine primed";
    primedEngine.argv.push_back("--prepare");
    primedEngine.primed = true;
    arms.push_back(primedEngine);

    // The product's road: the tunnel service resident in the client namespace, its provider
    // program found in an extensions folder of this run; the SDK tool as its member.
    std::unique_ptr<Child> service;
#if defined(FERROWAVE_SDK_CONNECT) && defined(VELMORA_TUNNEL_SERVICE_PROGRAM) && defined(FERROWAVE_PROVIDER_PROGRAM)
    if (road) {
        const auto extensions = folder / "extensions";
        fs::create_directories(extensions);
        const auto provider = extensions / "com.velmora.macos.sideload.ferrowaveTunnelProvider";
        // A copy, put in place as a package update would: the "road cold" arm installs it anew
        // before its connect, so the provider started ahead is stale and the connect starts one
        // itself, as every connect did before providers were started ahead.
        const auto install = [provider] {
            const auto staged = provider.parent_path() / ".staged";
            fs::copy_file(FERROWAVE_PROVIDER_PROGRAM, staged, fs::copy_options::overwrite_existing);
            fs::rename(staged, provider);
        };
        install();
        fs::create_directories(folder / "home");
        const auto socket = folder / "service" / "tunnels.sock";
        service = std::make_unique<Child>(
            clientNs,
            std::vector<std::string>{VELMORA_TUNNEL_SERVICE_PROGRAM, "--socket", socket.string(), "--data",
                                     (folder / "service-data").string(), "--runtime", (folder / "service").string(), "--log-stderr"},
            std::vector<std::string>{"VELMORA_EXTENSIONS_DIR=" + extensions.string()}, folder / "service.log");
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const nlohmann::json sdkValues = {{"serverIp", "198.18.12.1"},
                                          {"serverPort", 51820},
                                          {"localIp", "10.6.12.2"},
                                          {"tunnelCidrs", {"10.6.12.0/24"}},
                                          {"serverPublicKey", gateway.publicKey().base64()},
                                          {"clientPrivateKey", clientKey.base64()}};
        // The values go at once; "go" after its "ready": the profile is saved beforehand, as
        // the program has it saved before the member connects.
        arms.push_back({"road",
                        {FERROWAVE_SDK_CONNECT, "1", "--tunnel-service", "--wait"},
                        "go",
                        {"VELMORA_TUNNEL_SERVICE_SOCKET=" + socket.string(), "VELMORA_HOME=" + (folder / "home").string(),
                         "VELMORA_SDK_LOG=1"},
                        "connected ",
                        sdkValues.dump(),
                        {}});
        auto cold = arms.back();
        cold.name = "road cold";
        cold.prepare = install;
        arms.push_back(cold);
    }
#else
    if (road) {
        std::fprintf(stderr, "this build has no road arm\n");
        return 2;
    }
#endif

    const auto quiet = std::chrono::milliseconds(quietMs);
    auto logOf = [&](const Arm& arm) { return folder / (arm.name + ".log"); };
    // The end of every log of the run, when an arm failed.
    auto showLogs = [&] {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".log") continue;
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text.size() > 3000) text = text.substr(text.size() - 3000);
            std::fprintf(stderr, "--- %s\n%s\n", entry.path().filename().c_str(), text.c_str());
        }
    };
    Figures figures;
    // One connect of one arm; its time, or nothing when it failed.
    auto runArm = [&](const Arm& arm, bool ahead) -> std::optional<double> {
        const bool isRoad = !arm.setup.empty();
        if (arm.prepare && !isRoad) arm.prepare();
        std::unique_ptr<Child> child;
        if (ahead && !isRoad) child = std::make_unique<Child>(clientNs, arm.argv, arm.environment, logOf(arm));
        // The primed anchor says when its wireguard-go answers; the engine's has the quiet.
        if (child && arm.primed && arm.name == "anchor primed" && !child->waitFor("ready", std::chrono::seconds(30))) {
            std::fprintf(stderr, "%s: not ready\n", arm.name.c_str());
            showLogs();
            return std::nullopt;
        }
        // The SDK tool saves its profile first; that save, outside the timing, now and then
        // fails when it races the SDK's first load of the profiles: another try then.
        for (int attempt = 0; isRoad && !child && attempt < 3; ++attempt) {
            child = std::make_unique<Child>(clientNs, arm.argv, arm.environment, logOf(arm));
            child->send(arm.setup);
            if (!child->waitFor("ready", std::chrono::seconds(30))) child.reset();
        }
        if (isRoad && !child) {
            std::fprintf(stderr, "%s: not ready\n", arm.name.c_str());
            showLogs();
            return std::nullopt;
        }
        // After the tool's save, which has the service prime a provider for the connect: that
        // one is stale now, and the connect starts a fresh one.
        if (isRoad && arm.prepare) arm.prepare();
        std::this_thread::sleep_for(quiet);
        const auto start = Clock::now();
        if (!child) child = std::make_unique<Child>(clientNs, arm.argv, arm.environment, logOf(arm));
        child->send(arm.input);
        const auto line = child->waitFor(arm.connectedPrefix, std::chrono::seconds(20));
        double elapsed = millisecondsSince(start);
        if (!line) {
            std::fprintf(stderr, "%s (%s): no connected status\n", arm.name.c_str(), ahead ? "ahead" : "cold");
            showLogs();
            return std::nullopt;
        }
        if (isRoad) elapsed = std::atof(line->c_str() + arm.connectedPrefix.size());  // the SDK's own clock
        child->send("stop");
        child->finish(std::chrono::seconds(10));
        return elapsed;
    };

    std::printf("Ferrowave connect (start -> first handshake), %d rounds, %d ms quiet before each arm\n", rounds,
                quietMs);
    std::printf("load before: %s\n", loadBefore.c_str());
    std::fflush(stdout);
    for (int round = 0; round < rounds; ++round) {
        std::vector<const Arm*> order;
        for (const auto& arm : arms) order.push_back(&arm);
        if (round % 2 == 1) std::reverse(order.begin(), order.end());
        std::string text = "round " + std::to_string(round + 1) + ":";
        for (const bool ahead : {true, false}) {
            for (const auto* arm : order) {
                // The road's program runs before its connect (ahead); its provider makes the difference.
                const bool viaService = !arm->setup.empty();
                if ((viaService || arm->primed) && !ahead) continue;
                const auto elapsed = runArm(*arm, ahead);
                if (!elapsed) return 1;
                const auto key = arm->name + (viaService || arm->primed ? "" : ahead ? " ahead" : " cold");
                figures.samples[key].push_back(*elapsed);
                char piece[64];
                std::snprintf(piece, sizeof piece, " %s %.1f", key.c_str(), *elapsed);
                text += piece;
            }
        }
        std::fprintf(stderr, "%s ms\n", text.c_str());
    }
    service.reset();
    if (logs) showLogs();

    std::printf("per arm:\n");
    for (const auto& [name, samples] : figures.samples) printArm(name, samples);
    std::printf("paired per round, ours / anchor of the same round:\n");
    // Each pair with the same head start: the program started ahead, its engine started ahead
    // too (primed), or everything started for the connect (cold).
    printRatio("engine ahead / anchor ahead", figures.samples["engine ahead"], figures.samples["anchor ahead"]);
    printRatio("engine primed / anchor primed", figures.samples["engine primed"], figures.samples["anchor primed"]);
    printRatio("engine cold / anchor cold", figures.samples["engine cold"], figures.samples["anchor cold"]);
    if (road) {
        printRatio("road / anchor primed", figures.samples["road"], figures.samples["anchor primed"]);
        printRatio("road / engine primed", figures.samples["road"], figures.samples["engine primed"]);
        printRatio("road cold / anchor cold", figures.samples["road cold"], figures.samples["anchor cold"]);
    }
    std::printf("load after: %s\n", RoundStatistics::loadAverage().c_str());
    ::close(clientNs);
    return 0;
}
