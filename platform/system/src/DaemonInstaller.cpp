#include "platform/system/DaemonInstaller.h"

#include "platform/base/PlatformLog.h"
#include "platform/base/SignalStack.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace platform {

namespace {
std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}
} // namespace

bool DaemonInstaller::listenerPresent(const std::filesystem::path& socketPath) {
    return reach(socketPath) == Reach::listening;
}

DaemonInstaller::Reach DaemonInstaller::reach(const std::filesystem::path& socketPath) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Reach::absent;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto path = socketPath.string();
    if (path.size() >= sizeof address.sun_path) {
        ::close(fd);
        return Reach::absent;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Reach found = Reach::listening;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A missing file or a socket nobody listens on is an absent daemon; the search or
        // write permission refused on the socket or its folder is a daemon kept from us.
        found = errno == EACCES || errno == EPERM ? Reach::forbidden : Reach::absent;
    }
    ::close(fd);
    return found;
}

std::optional<pid_t> DaemonInstaller::startedDaemon() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool DaemonInstaller::runAndWait(const std::vector<std::string>& args) const {
    auto argv = argvOf(args);
    // Started without the application program's group (its set-group-id credential), which
    // only the program itself may carry.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_RESETIDS);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool DaemonInstaller::waitForSocket() const {
    auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat st {};
        if (::stat(options_.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool DaemonInstaller::install() {
    {
        std::lock_guard lock(mutex_);
        if (attempted_) {
            PlatformLog::error(options_.logTag + "The helper was installed once already in this run; not again");
            return false;
        }
        attempted_ = true;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(options_.systemdRuntime, ec)) {
        std::vector<std::string> args = {"/usr/bin/systemctl", "enable", "--now", options_.unitName};
        if (::geteuid() != 0) args.insert(args.begin(), "/usr/bin/pkexec");  // asks for an administrator's approval
        if (!runAndWait(args)) {
            PlatformLog::error(options_.logTag + "Starting the helper's service failed");
            return false;
        }
        return waitForSocket();
    }
    // No service manager: only root can start a root daemon.
    if (::geteuid() != 0) {
        PlatformLog::error(options_.logTag + "No service manager runs and the application is not root");
        return false;
    }
    std::vector<std::string> args = {options_.daemonProgram.string()};
    args.insert(args.end(), options_.daemonArguments.begin(), options_.daemonArguments.end());
    auto argv = argvOf(args);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Without the application program's group, as every program it starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_RESETIDS);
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
    platform::SignalStack::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return waitForSocket();
}

} // namespace platform
