// Time from a connect request to "connected" through the helper, against the fair bare
// anchor on the same server in the same run: an openvpn started ahead with the helper's own
// command line (ParamsBuilder: management socket, the same up/down program, ciphers, IPv6),
// handed the same checked configuration on its standard input, and driven by a minimal
// management client (state on, the credentials, wait for CONNECTED). The arms alternate
// which goes first each round (the helper in even rounds), each after the same quiet. Printed
// per protocol: each arm's median, q1-q3 and extremes, the median and q1-q3 of the per-round
// ratios helper/bare, and the machine's load before and after. Root only; everything runs
// inside network namespaces made for the run.
//   openvpn_helper_bench [runs per variant, default 10]
// With VELMORA_BENCH_TRACE set, the monotonic times at which the application asked and saw
// "connected" go to standard error, followed by the helper's log with its step times.
#include "OpenVPNLab.h"

#include "OpenVPNHelperSDK/OpenVPNManager.h"
#include "OpenVPNHelperSDK/ConfigValidator.h"
#include "OpenVPNHelperSDK/ManagementCommands.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"
#include "OpenVPNProcess.h"
#include "ParamsBuilder.h"
#include "benchsupport/RoundStatistics.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace openvpnhelper;
using labsupport::OpenVPNLab;
using benchsupport::RoundStatistics;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

struct Watcher : OpenVPNManagerStatusObserver {
    std::mutex m;
    OpenVPNManagerStatus::Case last = OpenVPNManagerStatus::Case::invalid;
    Clock::time_point connectedAt;
    void openVPNManagerStatusDidChange(const OpenVPNManagerStatus& s) override {
        std::lock_guard l(m);
        last = s.kind;
        if (s.kind == OpenVPNManagerStatus::Case::connected) {
            connectedAt = Clock::now();
            if (std::getenv("VELMORA_BENCH_TRACE")) {
                std::fprintf(stderr, "[bench] %.6f application sees connected\n",
                             std::chrono::duration<double>(connectedAt.time_since_epoch()).count());
            }
        }
    }
    OpenVPNManagerStatus::Case kind() {
        std::lock_guard l(m);
        return last;
    }
};

struct NoInstaller : HelperInstaller {
    bool installHelper() override { return false; }
};

double helperRun(OpenVPNManager& manager, Watcher& watcher, const OpenVPNConnectionConfig& config) {
    auto start = Clock::now();
    if (std::getenv("VELMORA_BENCH_TRACE")) {
        std::fprintf(stderr, "[bench] %.6f application asks to connect\n", std::chrono::duration<double>(start.time_since_epoch()).count());
    }
    manager.connect(config);
    if (!OpenVPNLab::waitFor([&] { return watcher.kind() == OpenVPNManagerStatus::Case::connected; }, std::chrono::seconds(30))) {
        return -1;
    }
    double seconds;
    {
        std::lock_guard l(watcher.m);
        seconds = std::chrono::duration<double>(watcher.connectedAt - start).count();
    }
    manager.disconnect();
    OpenVPNLab::waitFor([&] { return watcher.kind() == OpenVPNManagerStatus::Case::disconnected; }, std::chrono::seconds(30));
    return seconds;
}

// Runs `body` on a thread that has joined the client namespace (so no `ip netns exec` is timed).
template <typename F>
auto inNamespace(const std::string& ns, F body) {
    return std::async(std::launch::async, [&] {
        int nsfd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot join " + ns);
        ::close(nsfd);
        return body();
    }).get();
}

int connectUnix(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The anchor: an openvpn started ahead with the helper's command line, waiting on its
// standard input. One is made before each round's quiet, as the helper makes its spare.
class BareAnchor {
public:
    BareAnchor(std::string ns, openvpnhelper::ParamsBuilder params, std::string text)
        : ns_(std::move(ns)), params_(std::move(params)), text_(std::move(text)) {}

    void startAhead() {
        std::error_code ec;
        std::filesystem::remove(params_.managementSocket(), ec);
        process_ = inNamespace(ns_, [&] { return openvpnhelper::OpenVPNProcess::launch(params_); });
    }

    // Hands the configuration over and drives the management interface until CONNECTED.
    double run() {
        auto start = Clock::now();
        if (!process_ || !process_->configure(text_)) return -1;
        pid_t pid = -1;
        int out = -1, err = -1;
        process_->release(pid, out, err);
        process_.reset();
        double seconds = -1;
        int management = -1;
        std::string seen, replies;
        char buffer[4096];
        auto deadline = start + std::chrono::seconds(30);
        while (seconds < 0 && Clock::now() < deadline) {
            pollfd p[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {management, POLLIN, 0}};
            if (::poll(p, 3, 100) <= 0) continue;
            if (p[1].revents && ::read(err, buffer, sizeof buffer) <= 0) {
                ::close(err);
                err = -1;
            }
            if (p[0].revents) {
                ssize_t n = ::read(out, buffer, sizeof buffer);
                if (n <= 0) break;
                seen.append(buffer, static_cast<std::size_t>(n));
                if (management < 0 && seen.find("MANAGEMENT: unix domain socket listening") != std::string::npos) {
                    management = connectUnix(params_.managementSocket());
                    if (management >= 0) writeAll(management, "state on\r\n");
                }
            }
            if (management >= 0 && p[2].revents) {
                ssize_t n = ::read(management, buffer, sizeof buffer);
                if (n <= 0) break;
                replies.append(buffer, static_cast<std::size_t>(n));
                if (replies.find(">PASSWORD:Need 'Auth'") != std::string::npos) {
                    replies.clear();
                    writeAll(management, openvpnhelper::ManagementLines::username(OpenVPNLab::username) +
                                             openvpnhelper::ManagementLines::password(OpenVPNLab::password));
                }
                if (replies.find(",CONNECTED,") != std::string::npos) {
                    seconds = std::chrono::duration<double>(Clock::now() - start).count();
                }
                if (replies.size() > 65536) replies.erase(0, replies.size() - 4096);
            }
        }
        if (management >= 0) ::close(management);
        ::kill(pid, SIGTERM);
        // Keep reading so openvpn never blocks on a full pipe while it ends.
        std::thread drain([out, err] {
            char b[4096];
            while (::read(out, b, sizeof(b)) > 0) {
            }
            if (err >= 0)
                while (::read(err, b, sizeof(b)) > 0) {
                }
        });
        int status = 0;
        ::waitpid(pid, &status, 0);
        drain.join();
        ::close(out);
        if (err >= 0) ::close(err);
        return seconds;
    }

private:
    std::string ns_;
    openvpnhelper::ParamsBuilder params_;
    std::string text_;
    std::unique_ptr<openvpnhelper::OpenVPNProcess> process_;
};

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run as root\n");
        return 2;
    }
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::string home = "/tmp/velmora-bench-home-" + std::to_string(::getpid());
    ::setenv("VELMORA_HOME", home.c_str(), 1);
    int exitCode = 0;
    try {
        OpenVPNLab lab;
        lab.startServer("udp");
        lab.startServer("tcp");
        lab.startHelper();
        OpenVPNManagerOptions o;
        o.socketPath = lab.socketPath();
        o.templateResources = lab.templateResources();
        o.installer = std::make_shared<NoInstaller>();
        auto manager = OpenVPNManager::make("com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane", o);
        auto watcher = std::make_shared<Watcher>();
        manager->registerStatusObserver(watcher);
        OpenVPNLab::waitFor([&] { return manager->vpnManager()->helperVersion().has_value(); }, std::chrono::seconds(10));

        std::printf("microseconds from start to connected, %d rounds per variant, the arms' order alternating\n", runs);
        std::printf("load before: %s\n", RoundStatistics::loadAverage().c_str());
        std::printf("%-52s %10s %10s %10s %10s %10s\n", "variant", "min", "q1", "median", "q3", "max");
        for (auto proto : {OpenVPNConnectionProtocol::udp, OpenVPNConnectionProtocol::tcp}) {
            OpenVPNConnectionConfig config("bench", OpenVPNLab::serverAddress, proto, std::vector<std::string>{"10.214.0.53"},
                                           std::nullopt, OpenVPNLab::username, OpenVPNLab::password, std::nullopt);
            VPNConfigFile file(config, TemplateResources::load(lab.templateResources()));
            // What the helper hands its openvpn: the checked text, then the session's up line.
            openvpnhelper::ParamsBuilder params("/usr/sbin/openvpn", lab.work() / "dns-tool.sh", lab.work() / "bare-management.sock",
                                                {"10.214.0.53"});
            auto validator = ConfigValidator::fromText(*file.fileContents());
            if (!validator.validate()) throw std::runtime_error("the configuration does not pass the helper's checks");
            std::string text = validator.validatedText();
            if (!text.empty() && text.back() != '\n') text += '\n';
            text += params.upDirective() + "\n";
            BareAnchor anchor(lab.clientNamespace(), params, text);
            // Both sides start the round with an openvpn that has loaded and waits: the helper
            // its spare, the anchor its own, each then given the same quiet.
            auto quiet = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
            std::vector<double> helper, bare;
            for (int i = 0; i < runs; ++i) {
                double h = -1, b = -1;
                if (RoundStatistics::oursFirst(i)) {
                    quiet();
                    h = helperRun(*manager, *watcher, config);
                    anchor.startAhead();
                    quiet();
                    b = anchor.run();
                } else {
                    anchor.startAhead();
                    quiet();
                    b = anchor.run();
                    quiet();
                    h = helperRun(*manager, *watcher, config);
                }
                if (h < 0 || b < 0) {
                    std::fprintf(stderr, "run %d failed (helper %.0f us, bare %.0f us)\n%s\n", i, h * 1e6, b * 1e6,
                                 lab.helperLog().c_str());
                    exitCode = 1;
                    continue;
                }
                helper.push_back(h * 1e6);
                bare.push_back(b * 1e6);
            }
            if (helper.empty()) continue;
            std::string p = toString(proto);
            auto row = [](const std::string& name, const RoundStatistics::Spread& s) {
                std::printf("%-52s %10.0f %10.0f %10.0f %10.0f %10.0f\n", name.c_str(), s.min, s.q1, s.median, s.q3, s.max);
            };
            row(p + " helper: connect request -> connected", RoundStatistics::spread(helper));
            row(p + " bare: openvpn ahead + management -> CONNECTED", RoundStatistics::spread(bare));
            const auto r = RoundStatistics::spread(RoundStatistics::pairedRatios(helper, bare));
            std::printf("%-52s %s\n", (p + " helper / bare, paired per round").c_str(), RoundStatistics::ratioText(r).c_str());
        }
        std::printf("load after: %s\n", RoundStatistics::loadAverage().c_str());
        if (std::getenv("VELMORA_BENCH_TRACE")) std::fprintf(stderr, "%s\n", lab.helperLog().c_str());
        manager.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the lab failed: %s\n", e.what());
        exitCode = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return exitCode;
}
