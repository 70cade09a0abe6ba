// Time from a connect request to "connected" through the helper, against a bare
// `openvpn --config` to "Initialization Sequence Completed", same server, same run.
// Root only; everything runs inside network namespaces made for the run.
//   openvpn_helper_bench [runs per variant, default 10]
#include "OpenVPNLab.h"

#include "OpenVPNHelperSDK/OpenVPNManager.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace openvpnhelper;
using labsupport::OpenVPNLab;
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
        if (s.kind == OpenVPNManagerStatus::Case::connected) connectedAt = Clock::now();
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

// Starts openvpn inside the client namespace (from a thread that joined it, so no
// `ip netns exec` is timed) and waits for its "Initialization Sequence Completed".
double bareRun(const std::string& ns, const std::filesystem::path& config) {
    return std::async(std::launch::async, [&] {
        int nsfd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0) return -1.0;
        ::close(nsfd);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return -1.0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> args = {"/usr/sbin/openvpn", "--config", config.string(), "--suppress-timestamps",
                                         "--data-ciphers", "AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305:AES-256-CBC",
                                         "--data-ciphers-fallback", "AES-256-CBC"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        auto start = Clock::now();
        int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        double seconds = -1;
        if (rc == 0) {
            std::string seen;
            char buffer[4096];
            auto deadline = start + std::chrono::seconds(30);
            while (Clock::now() < deadline) {
                pollfd p{out[0], POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                ssize_t n = ::read(out[0], buffer, sizeof(buffer));
                if (n <= 0) break;
                seen.append(buffer, static_cast<std::size_t>(n));
                if (seen.find("Initialization Sequence Completed") != std::string::npos) {
                    seconds = std::chrono::duration<double>(Clock::now() - start).count();
                    break;
                }
            }
            ::kill(pid, SIGTERM);
            // Keep reading so openvpn never blocks on a full pipe while it ends.
            std::thread drain([fd = out[0]] {
                char b[4096];
                while (::read(fd, b, sizeof(b)) > 0) {
                }
            });
            int status = 0;
            ::waitpid(pid, &status, 0);
            drain.join();
        }
        ::close(out[0]);
        return seconds;
    }).get();
}

struct Figures {
    double min, median, max;
};

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), medianOf(v), v.back()};
}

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

        std::printf("microseconds from start to connected, %d rounds per variant, helper then bare in each round\n", runs);
        std::printf("%-44s %10s %10s %10s\n", "variant", "min", "median", "max");
        for (auto proto : {OpenVPNConnectionProtocol::udp, OpenVPNConnectionProtocol::tcp}) {
            OpenVPNConnectionConfig config("bench", OpenVPNLab::serverAddress, proto, std::vector<std::string>{"10.214.0.53"},
                                           std::nullopt, OpenVPNLab::username, OpenVPNLab::password, std::nullopt);
            VPNConfigFile file(config, TemplateResources::load(lab.templateResources()));
            auto plain = lab.writePlainClientConfig(toString(proto), *file.fileContents());
            std::vector<double> helper, bare, ratios;
            for (int i = 0; i < runs; ++i) {
                double h = helperRun(*manager, *watcher, config);
                double b = bareRun(lab.clientNamespace(), plain);
                if (h < 0 || b < 0) {
                    std::fprintf(stderr, "run %d failed (helper %.0f us, bare %.0f us)\n%s\n", i, h * 1e6, b * 1e6,
                                 lab.helperLog().c_str());
                    exitCode = 1;
                    continue;
                }
                helper.push_back(h * 1e6);
                bare.push_back(b * 1e6);
                ratios.push_back(h / b);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            if (helper.empty()) continue;
            auto fh = figures(helper), fb = figures(bare), fr = figures(ratios);
            std::string p = toString(proto);
            std::printf("%-44s %10.0f %10.0f %10.0f\n", (p + " helper: connect request -> connected").c_str(), fh.min, fh.median,
                        fh.max);
            std::printf("%-44s %10.0f %10.0f %10.0f\n", (p + " bare openvpn: start -> Init. Seq. Compl.").c_str(), fb.min,
                        fb.median, fb.max);
            std::printf("%-44s %10.3f %10.3f %10.3f\n", (p + " helper / bare, paired per round").c_str(), fr.min, fr.median,
                        fr.max);
        }
        manager.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the lab failed: %s\n", e.what());
        exitCode = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return exitCode;
}
