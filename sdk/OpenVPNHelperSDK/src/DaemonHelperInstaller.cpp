#include "OpenVPNHelperSDK/DaemonHelperInstaller.h"

#include "OpenVPNHelperSDK/HelperPaths.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace openvpnhelper {

namespace {
const std::string tag = "[VPN][OpenVPNHelperSDK][VPNManager] ";

std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}
} // namespace

DaemonHelperInstaller::Options DaemonHelperInstaller::defaultOptions() {
    Options o;
    o.unitName = "com.quillon.macos.crewvane.helper.service";
    o.daemonProgram = HelperPaths::helperProgram;
    o.socketPath = HelperPaths::socket;
    return o;
}

std::optional<pid_t> DaemonHelperInstaller::startedDaemon() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool DaemonHelperInstaller::runAndWait(const std::vector<std::string>& args) const {
    auto argv = argvOf(args);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool DaemonHelperInstaller::waitForSocket() const {
    auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat st {};
        if (::stat(options_.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool DaemonHelperInstaller::installHelper() {
    std::error_code ec;
    if (std::filesystem::is_directory(options_.systemdRuntime, ec)) {
        std::vector<std::string> args = {"/usr/bin/systemctl", "enable", "--now", options_.unitName};
        if (::geteuid() != 0) args.insert(args.begin(), "/usr/bin/pkexec");  // asks for an administrator's approval
        if (!runAndWait(args)) {
            OpenVPNHelperSDK::error(tag + "Starting the helper's service failed");
            return false;
        }
        return waitForSocket();
    }
    // No service manager: only root can start a root daemon.
    if (::geteuid() != 0) {
        OpenVPNHelperSDK::error(tag + "No service manager runs and the application is not root");
        return false;
    }
    std::vector<std::string> args = {options_.daemonProgram.string()};
    args.insert(args.end(), options_.daemonArguments.begin(), options_.daemonArguments.end());
    auto argv = argvOf(args);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    {
        std::lock_guard lock(mutex_);
        started_ = pid;
    }
    // Reap the daemon when it ends, so it never lingers as a zombie of the application.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return waitForSocket();
}

} // namespace openvpnhelper
