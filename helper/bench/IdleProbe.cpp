// What the long-running programs cost while nothing happens: the voluntary context
// switches (each one a wake-up of some thread) of every thread of each program over a
// quiet window. A program that waits on events alone shows a handful at most, however
// long the window; one that polls shows a count that grows with it.
// Root only (the daemons run in network namespaces made for the run).
//   openvpn_idle_probe [seconds per window, default 10]
#include "OpenVPNLab.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNManager.h"
#include "AlwaysOnVPNHelper/HelperConnector.h"
#include "OpenVPNHelperSDK/OpenVPNManager.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NETunnelServiceClient.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Command.h"
#include "testsupport/NetworkNamespace.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#if !defined(VELMORA_PROVIDER_PROGRAM) || !defined(VELMORA_ASSISTANT_BUILD_PROGRAM) || !defined(VELMORA_TUNNELS_BUILD_PROGRAM)
#error "the provider program, the always-on daemon and the tunnel service must be named"
#endif

using labsupport::OpenVPNLab;
namespace fs = std::filesystem;

namespace {

// The sum over the process's threads of the voluntary switches so far.
long long voluntarySwitches(pid_t pid) {
    long long total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atoll(line.c_str() + 24);
        }
    }
    return ec ? -1 : total;
}

int threadCount(pid_t pid) {
    std::error_code ec;
    int count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) ++count;
    return count;
}

// Settles a moment (start-up work is not idling), then counts over the window.
void measure(const char* name, pid_t pid, int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long before = voluntarySwitches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = voluntarySwitches(pid);
    if (before < 0 || after < 0) {
        std::printf("%-46s  (the process ended)\n", name);
        return;
    }
    std::printf("%-46s %8lld %10.2f %8d\n", name, after - before, static_cast<double>(after - before) / seconds,
                threadCount(pid));
    std::fflush(stdout);
}

// The processes the given one started (the helper keeps an openvpn started ahead), as the
// kernel lists them for each of its threads.
std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream list(task.path() / "children");
        pid_t child = 0;
        while (list >> child) children.push_back(child);
    }
    return children;
}

std::string commandName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The process, then each process it started, over the same kind of window.
void measureWithChildren(const std::string& name, pid_t pid, int seconds) {
    measure(name.c_str(), pid, seconds);
    for (pid_t child : childrenOf(pid)) {
        measure(("  its child " + commandName(child) + " (" + std::to_string(child) + ")").c_str(), child, seconds);
    }
}

// A program on the run loop with nothing to do but a timer an hour away.
[[noreturn]] void runLoopChild() {
    platform::DispatchQueue::main()->asyncAfter(std::chrono::hours(1), [] {});
    platform::RunLoop::run();
    std::_Exit(0);
}

pid_t startRunLoopProcess() {
    pid_t pid = ::fork();
    if (pid == 0) runLoopChild();
    return pid;
}

// The provider program as the packet-tunnel backend starts it, its control channel open
// and silent: started, no tunnel asked for.
pid_t startIdleProvider(int& controlFd) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pair[1], 3);  // dup2 clears close-on-exec on the copy
        std::string program = VELMORA_PROVIDER_PROGRAM;
        char fdText[] = "3";
        char flag[] = "--control-fd";
        char* argv[] = {program.data(), flag, fdText, nullptr};
        ::execv(argv[0], argv);
        std::_Exit(127);
    }
    ::close(pair[1]);
    controlFd = pair[0];
    return pid;
}

void stopChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

struct NoInstaller : openvpnhelper::HelperInstaller {
    bool installHelper() override { return false; }
};

struct NoAssistantInstaller : alwayson::HelperInstallerProtocol {
    bool install() override { return false; }
};

// The programs start without a shell or a search of PATH.
constexpr const char* ipProgram = "/usr/sbin/ip";

bool waitForPath(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(path);
}

bool answered(const std::function<void(std::function<void(bool)>)>& call) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    call([promise](bool ok) { promise->set_value(ok); });
    return future.wait_for(std::chrono::seconds(15)) == std::future_status::ready && future.get();
}

// The root daemons as their units start them (no option but where their files go, the
// program the always-on daemon serves and a copy of their log lines on standard error), in
// a network namespace of the probe's own with a link that carries the default route, as a
// machine has; their files, sockets and the dynamic store in the probe's folder, so nothing
// of this machine's network or installed daemons is touched. The namespace goes at the end.
int measureRootDaemons(const fs::path& home, int seconds) {
    testsupport::NetworkNamespace ns("velmora-idle-");
    const auto link = ns.linkName("idle");
    const auto other = ns.linkName("idlp");
    ns.ip({"link", "add", link, "type", "veth", "peer", "name", other});
    ns.ip({"addr", "add", "192.0.2.2/24", "dev", link});
    ns.ip({"addr", "add", "192.0.2.1/24", "dev", other});
    ns.ip({"link", "set", other, "up"});
    ns.ip({"link", "set", link, "up"});
    ns.ip({"route", "add", "default", "via", "192.0.2.1", "dev", link});
    // The new links' IPv6 addresses finish their duplicate detection first: each change of
    // an address is an event the daemons follow, and that is start-up, not idling.
    for (int i = 0; i < 100; ++i) {
        if (testsupport::Command::run({ipProgram, "-n", ns.name(), "-6", "addr", "show", "tentative"}).output.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    int exitCode = 0;

    // The always-on (kill-switch) daemon. The probe stands for the application, whose
    // program alone it serves.
    {
        const auto folder = home / "assistant";
        fs::create_directories(folder);
        const auto socket = folder / "assistant.sock";
        testsupport::ChildProcess daemon(
            {ipProgram, "netns", "exec", ns.name(), VELMORA_ASSISTANT_BUILD_PROGRAM, "--socket", socket.string(), "--data",
             (folder / "data").string(), "--config", (folder / "config.plist").string(), "--rules-file",
             (folder / "velmora.pf.conf").string(), "--unit-folder", (folder / "units").string(), "--app-program",
             fs::read_symlink("/proc/self/exe").string(), "--program-group", std::to_string(::getegid()), "--log-stderr"},
            {}, folder / "assistant.log");
        if (!waitForPath(socket)) {
            std::fprintf(stderr, "the always-on daemon did not start\n%s\n", daemon.output().c_str());
            return 1;
        }
        measureWithChildren("always-on daemon, no app", daemon.pid(), seconds);
        bool killSwitchOn = false;
        {
            auto connector = alwayson::HelperConnector::make(socket, std::make_shared<NoAssistantInstaller>(), {},
                                                             std::chrono::seconds(5));
            alwayson::AlwaysOnVPNManager app("com.quillon.macos.crewvane.assistant", "com.quillon.macos.crewvane",
                                             connector, platform::DispatchQueue::makeSerial("idle-probe.assistant"));
            if (!answered([&](auto done) { app.updateKillSwitchAllowed({"192.0.2.1"}, done); })) {
                std::fprintf(stderr, "the app side did not reach the always-on daemon\n%s\n", daemon.output().c_str());
                exitCode = 1;
            } else {
                measureWithChildren("always-on daemon, one app connected", daemon.pid(), seconds);
                killSwitchOn = answered([&](auto done) { app.setKillSwitch(true, done); });
                if (killSwitchOn) {
                    // The daemon pushes the status to the application once a second while the
                    // kill switch is on (the application's banner counts down with it).
                    measureWithChildren("always-on daemon, kill switch on, app connected", daemon.pid(), seconds);
                } else {
                    std::fprintf(stderr, "the kill switch did not go on\n%s\n", daemon.output().c_str());
                    exitCode = 1;
                }
            }
            connector->invalidate();  // the application quits; the kill switch stays on
        }
        if (killSwitchOn) measureWithChildren("always-on daemon, kill switch on, no app", daemon.pid(), seconds);
        daemon.stop();
    }

    // The tunnel service with the Ferrowave provider program installed: it keeps one
    // started ahead, which waits for a connect as its child.
    {
        const auto folder = home / "tunnels";
        const auto extensions = folder / "extensions";
        fs::create_directories(extensions);
        fs::create_symlink(VELMORA_PROVIDER_PROGRAM, extensions / "com.velmora.macos.sideload.ferrowaveTunnelProvider");
        const auto socket = folder / "tunnels.sock";
        testsupport::ChildProcess service({ipProgram, "netns", "exec", ns.name(), VELMORA_TUNNELS_BUILD_PROGRAM, "--socket",
                                           socket.string(), "--data", (folder / "data").string(), "--runtime",
                                           (folder / "run").string(), "--log-stderr"},
                                          {{"VELMORA_EXTENSIONS_DIR", extensions.string()}}, folder / "tunnels.log");
        if (!waitForPath(socket)) {
            std::fprintf(stderr, "the tunnel service did not start\n%s\n", service.output().c_str());
            return 1;
        }
        measureWithChildren("tunnel service, no program linked", service.pid(), seconds);
        // A member's program keeps its link to the service for its whole run.
        auto client = platform::NETunnelServiceClient::make(socket);
        if (!client->request("loadProfiles", nlohmann::json::object())) {
            std::fprintf(stderr, "the program side did not reach the tunnel service\n%s\n", service.output().c_str());
            exitCode = 1;
        } else {
            measureWithChildren("tunnel service, one program linked", service.pid(), seconds);
        }
        client.reset();
        service.stop(std::chrono::seconds(25));
    }
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run as root\n");
        return 2;
    }
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::printf("voluntary context switches over %d s of nothing to do (all threads of the process)\n", seconds);
    std::printf("%-46s %8s %10s %8s\n", "program", "switches", "per second", "threads");
    std::fflush(stdout);

    // Before any thread of ours starts: fork() copies only the calling thread.
    pid_t runLoop = startRunLoopProcess();
    measure("process on the run loop (timer an hour away)", runLoop, seconds);
    stopChild(runLoop);

    int controlFd = -1;
    pid_t provider = startIdleProvider(controlFd);
    measure("Ferrowave provider program, no tunnel", provider, seconds);
    stopChild(provider);
    if (controlFd >= 0) ::close(controlFd);

    const std::string home = "/tmp/velmora-idle-probe-" + std::to_string(::getpid());
    ::setenv("VELMORA_HOME", home.c_str(), 1);
    int exitCode = 0;
    try {
        OpenVPNLab lab;
        lab.startHelper();
        measureWithChildren("OpenVPN helper daemon, no app", *lab.helperPid(), seconds);

        openvpnhelper::OpenVPNManagerOptions options;
        options.socketPath = lab.socketPath();
        options.templateResources = lab.templateResources();
        options.installer = std::make_shared<NoInstaller>();
        auto manager = openvpnhelper::OpenVPNManager::make("com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane", options);
        if (!OpenVPNLab::waitFor([&] { return manager->vpnManager()->helperVersion().has_value(); }, std::chrono::seconds(10))) {
            std::fprintf(stderr, "the app side did not reach the helper\n%s\n", lab.helperLog().c_str());
            exitCode = 1;
        } else {
            measureWithChildren("OpenVPN helper daemon, one app connected", *lab.helperPid(), seconds);
        }
        manager.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the helper lab failed: %s\n", e.what());
        exitCode = 1;
    }
    try {
        if (measureRootDaemons(home, seconds) != 0) exitCode = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the root daemons could not be measured: %s\n", e.what());
        exitCode = 1;
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return exitCode;
}
