// com.quillon.macos.crewvane.tunnels: the tunnel service (root). It keeps each member's VPN
// profiles and runs their tunnels: IKEv2 through its own charon, packet tunnels through the
// installed provider programs. See README.md.
//   --socket PATH    the listening socket (default: the installed location)
//   --data PATH      the folder of the members' stored profiles
//   --runtime PATH   charon's runtime folder lives below it
//   --group NAME     the group whose members may use the service (default "velmora" when it exists)
//   --program-group NAME  the group the application program is installed set-group-id to: a
//                    member is served only through a process carrying it as its effective
//                    group (default: the packages' group, velmora-program)
//   --log-stderr     also write the log lines to standard error
#include "TunnelService.h"

#include "platform/system/CallerPolicy.h"
#include "platform/tunnels/CharonProcess.h"
#include "platform/system/CodeSignValidator.h"
#include "platform/tunnels/NEIKEv2Backend.h"
#include "platform/base/PlatformLog.h"
#include "platform/system/SystemLogWriter.h"

#include <grp.h>
#include <signal.h>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr const char* serviceName = "com.quillon.macos.crewvane.tunnels";

std::mutex logMutex;
bool logToStderr = false;

void writeLog(const std::string& line) {
    static auto* system = new platform::SystemLogWriter(serviceName, LOG_DAEMON);  // lives until exit
    std::lock_guard lock(logMutex);
    system->write(LOG_NOTICE, line);
    if (logToStderr) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::umask(077);
    std::filesystem::path socket = "/run/com.quillon.macos.crewvane.tunnels/tunnels.sock";
    std::filesystem::path data = "/var/lib/com.quillon.macos.crewvane.tunnels";
    std::filesystem::path runtime = "/run/com.quillon.macos.crewvane.tunnels";
    std::optional<std::string> groupName;
    std::string programGroup = platform::CodeSignValidator::programGroupName;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--socket") socket = value();
        else if (a == "--data") data = value();
        else if (a == "--runtime") runtime = value();
        else if (a == "--group") groupName = value();
        else if (a == "--program-group") programGroup = value();
        else if (a == "--log-stderr") logToStderr = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    platform::PlatformLog::setHandler([](platform::PlatformLog::Level, const std::string& text) { writeLog(text); });
    if (::geteuid() != 0) {
        writeLog("[TunnelService] The tunnel service must run as root");
        return 1;
    }
    std::optional<gid_t> allowedGroup;
    if (auto* g = ::getgrnam(groupName.value_or("velmora").c_str())) allowedGroup = g->gr_gid;
    else if (groupName) {
        writeLog("[TunnelService] No such group: " + *groupName);
        return 1;
    }
    platform::CallerPolicy policy({}, allowedGroup ? std::vector<gid_t>{*allowedGroup} : std::vector<gid_t>{});
    const auto validator = platform::CodeSignValidator::forGroupNamed(programGroup);
    if (!validator.programGroup()) writeLog("[TunnelService] No group " + programGroup + ": only root is served");

    platform::CharonProcess::Options charon;
    charon.runtimeFolder = runtime / "ikev2";
    // Each tunnel still gets a charon of its own, but a connect finds it already running.
    charon.startsAhead = true;
    platform::NEIKEv2Backend::setCharonOptions(charon);
    // A service that was killed left its charon and that charon's rules and routes: they go
    // before anyone can start a tunnel.
    platform::CharonProcess::clearLeftovers(charon, true);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        std::filesystem::create_directories(socket.parent_path());
        tunnelservice::TunnelService::Options options;
        options.socketPath = socket;
        options.dataFolder = data;
        options.socketGroup = allowedGroup;
        // Root, or a member through the application program: a peer whose credentials, taken
        // at connect, carry the program's group. Any other program of a member could
        // otherwise start, stop and rewrite that member's tunnels.
        options.callerCheck = [policy, validator](const platform::PeerCredentials& peer) {
            if (!policy.allows(peer)) return false;
            if (peer.uid == 0) return true;
            try {
                if (auto refusal = validator.refusal(peer)) {
                    writeLog("[TunnelService] refused uid " + std::to_string(peer.uid) + " pid " + std::to_string(peer.pid) +
                             ": " + *refusal);
                    return false;
                }
                return true;
            } catch (const platform::CodeSignValidator::CheckFailed& e) {
                writeLog("[TunnelService] refused uid " + std::to_string(peer.uid) + ": " + e.description());
                return false;
            }
        };
        // A connect then finds its provider program already started and waiting.
        options.keepProvidersAhead = true;
        options.providersAhead = tunnelservice::TunnelService::installedProviders();
        auto service = std::make_shared<tunnelservice::TunnelService>(std::move(options));
        service->start();
        int received = 0;
        do {
            ::sigwait(&signals, &received);
        } while (received == SIGHUP);
        writeLog("[TunnelService] Stopping on signal " + std::to_string(received));
        service->stop();
    } catch (const std::exception& e) {
        writeLog(std::string("[TunnelService] Cannot start: ") + e.what());
        return 1;
    }
    return 0;
}
