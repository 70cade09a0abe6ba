/*
 * Runs one wireguard-go child per object. start() makes a private runtime folder, binds the
 * control socket there itself and hands it to the child by descriptor number, so clients can
 * connect before wireguard-go is ready. The vfork child sets up its signals, descriptors and
 * namespaces, then execs; a close-on-exec pipe tells the parent whether that worked. From then on
 * pid_, exited_ and exitStatus_ hold the child's state, which reap() updates for isRunning(),
 * stop() and endText(). stop() also deletes the folder, so the log has to be read before it.
 */
#include "FerrowaveEngine/WireGuardGoProcess.h"

#include "FerrowaveEngine/EngineError.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ferrowave::engine {

namespace {

// What the child reports through the close-on-exec pipe when it cannot exec.
struct ChildFailure {
    // One of the numbers stageText() knows; `error` is the errno of the call that failed there.
    int stage;
    int error;
};

const char* stageText(int stage) {
    switch (stage) {
    case 1: return "joining the network namespace";
    case 2: return "making a private mount namespace";
    case 3: return "binding the private runtime folder over /run";
    case 4: return "starting wireguard-go";
    default: return "preparing wireguard-go";
    }
}

// The control socket, listening, at `path`; -1 with errno set when it cannot be made.
int listenAt(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // start() has checked the length already, so nothing is cut off.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::unlink(path.c_str());
    // bind() fails on a path that exists, hence the unlink before it. The mode is set before
    // listen(), so nobody can connect while it is still wider.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        // close() may change errno, which start() reads for its message.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// What the child of vfork needs, all made before it.
struct ChildPlan {
    pid_t parent;
    // Its number is also written into WG_UAPI_FD, so it must stay the same up to the execve.
    int listener;
    // -1 when the log could not be opened; the child then keeps the output it inherited.
    int logFd;
    // -1 to stay in the engine's own network namespace.
    int namespaceFd;
    int report;
    // These pointers lead into strings and vectors local to start(), which stay alive because the
    // parent's thread waits until the execve.
    const char* executable;
    const char* runtime;
    char* const* argv;
    char* const* envp;
};

// The child of vfork: only system calls, nothing that allocates or changes the parent's memory;
// it ends in wireguard-go or with _exit.
[[noreturn]] void execChild(const ChildPlan& plan) {
    // _exit and not exit: exit would run the parent's exit handlers and flush its streams in the
    // shared memory.
    const auto fail = [&plan](int stage) {
        const ChildFailure failure{stage, errno};
        [[maybe_unused]] auto written = ::write(plan.report, &failure, sizeof failure);
        ::_exit(127);
    };
    // Our own process group, so a terminal's Ctrl-C reaches the engine, which stops
    // the child in order, and not the child directly.
    ::setpgid(0, 0);
    // Should the engine die without stopping it, the tunnel goes down with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that ends after the prctl; a changed parent pid shows
    // that it was gone before. Linux ties the signal to the thread that called vfork, so start()
    // belongs on a thread that lives as long as the tunnel.
    if (::getppid() != plan.parent) {
        ::_exit(0);
    }
    // The child has its own table of handlers, so the parent's stay as they are. This must come
    // before the signals are unblocked below, or one of the parent's handlers could run in the
    // shared memory. Ignored signals stay ignored, also across execve.
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
            action.sa_handler != SIG_DFL) {
            action.sa_handler = SIG_DFL;
            action.sa_flags = 0;
            sigemptyset(&action.sa_mask);
            ::sigaction(number, &action, nullptr);
        }
    }
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
        ::dup2(devNull, 0);
    }
    // dup2 leaves the copies without close-on-exec, so 1 and 2 survive the execve while logFd
    // itself does not.
    if (plan.logFd >= 0) {
        ::dup2(plan.logFd, 1);
        ::dup2(plan.logFd, 2);
    }
    // Nothing else of ours reaches wireguard-go (a provider's control socket, say).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // close_range only marks the descriptors, so the report pipe and the namespace still work
    // until the execve. The listener's mark has to be taken off after that call, or wireguard-go
    // would get a closed number.
    if (::fcntl(plan.listener, F_SETFD, 0) != 0) {
        fail(4);
    }
    if (plan.namespaceFd >= 0 && ::setns(plan.namespaceFd, CLONE_NEWNET) != 0) {
        fail(1);
    }
    // Without MS_PRIVATE, a shared mount tree would pass the bind over /run on to the rest of the
    // system.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail(2);
    }
    // For the child alone, the folder's wireguard/ferrowave0.sock is now
    // /run/wireguard/ferrowave0.sock.
    if (::mount(plan.runtime, "/run", nullptr, MS_BIND, nullptr) != 0) {
        fail(3);
    }
    // The signal mask outlives execve; left full, it would keep stop()'s SIGTERM pending.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.executable, plan.argv, plan.envp);
    fail(4);
    ::_exit(127);  // fail() does not return
}

} // namespace

WireGuardGoProcess::WireGuardGoProcess(Options options) : options_(std::move(options)) {}

WireGuardGoProcess::~WireGuardGoProcess() {
    // May block for stop()'s default grace while the child ends.
    if (pid_ > 0) {
        stop();
    }
}

std::filesystem::path WireGuardGoProcess::socketPath() const {
    return options_.runtimeFolder / "wireguard" / (options_.interfaceName + ".sock");
}

// Returns once the child has become wireguard-go, not once it answers: a request sent earlier
// waits in the socket's queue. Throws EngineError otherwise.
void WireGuardGoProcess::start() {
    if (pid_ > 0) {
        throw EngineError(EngineErrorCode::alreadyRunning, "wireguard-go already runs for " + options_.interfaceName);
    }
    const auto& name = options_.interfaceName;
    // Linux names hold 15 characters and a terminating zero. A leading '-' could be read as an
    // option, and a '/' would move the socket to another folder.
    if (name.empty() || name.size() > 15 || name.front() == '-' || name.find('/') != std::string::npos) {
        throw EngineError(EngineErrorCode::invalidConfiguration, "unusable interface name \"" + name + "\"");
    }
    // sun_path has 108 bytes on Linux: a path of 107 passes, one of 108 leaves no room for the
    // zero.
    if (sizeof(sockaddr_un::sun_path) <= socketPath().string().size()) {
        throw EngineError(EngineErrorCode::engineUnavailable,
                          "the runtime folder " + options_.runtimeFolder.string() + " is too long for a socket path");
    }
    std::error_code error;
    const auto socketFolder = socketPath().parent_path();
    // Two plain mkdirs in the usual case, where the runtime folder's parent is there already.
    const auto made = [](const std::filesystem::path& folder) {
        return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
    };
    // With the parent missing, mkdir fails and create_directories makes the whole chain; `error`
    // stays clear when the short way worked.
    if (!made(options_.runtimeFolder) || !made(socketFolder)) {
        std::filesystem::create_directories(socketFolder, error);
    }
    // Folders that existed already, or came from create_directories, may have a wider mode, so it
    // is set again.
    if (error || ::chmod(options_.runtimeFolder.c_str(), 0700) != 0 || ::chmod(socketFolder.c_str(), 0700) != 0) {
        removeRuntimeFolder();
        throw EngineError(EngineErrorCode::engineUnavailable,
                          "cannot create the runtime folder " + options_.runtimeFolder.string());
    }
    // Cleared for a start after an earlier stop; otherwise reap() would report the old child's
    // end.
    exited_ = false;
    const int listener = listenAt(socketPath());
    if (listener < 0) {
        const int listenError = errno;
        removeRuntimeFolder();
        throw EngineError(EngineErrorCode::engineUnavailable, "cannot make the control socket " +
                                                                  socketPath().string() + ": " +
                                                                  std::strerror(listenError));
    }

    // Everything the child needs is prepared before vfork: after it, only system calls.
    const auto logPath = options_.runtimeFolder / "wireguard-go.log";
    // A log that cannot be opened does not stop the start.
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int namespaceFd = -1;
    if (options_.networkNamespace) {
        namespaceFd = ::open(options_.networkNamespace->c_str(), O_RDONLY | O_CLOEXEC);
        if (namespaceFd < 0) {
            ::close(listener);
            if (logFd >= 0) {
                ::close(logFd);
            }
            removeRuntimeFolder();
            throw EngineError(EngineErrorCode::engineUnavailable,
                              "cannot open network namespace " + options_.networkNamespace->string());
        }
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int pipeError = errno;
        ::close(listener);
        if (logFd >= 0) {
            ::close(logFd);
        }
        if (namespaceFd >= 0) {
            ::close(namespaceFd);
        }
        removeRuntimeFolder();
        throw EngineError(EngineErrorCode::engineUnavailable, std::string("pipe: ") + std::strerror(pipeError));
    }
    std::vector<std::string> argvStrings = {"wireguard-go", "-f", name};
    std::vector<char*> argv;
    for (auto& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Inherited WG_ and LOG_LEVEL entries are left out below so that they cannot compete with
    // these.
    std::vector<std::string> envStrings = {"WG_PROCESS_FOREGROUND=1", "LOG_LEVEL=" + options_.logLevel,
                                           "WG_UAPI_FD=" + std::to_string(listener)};
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("WG_") && !text.starts_with("LOG_LEVEL=")) {
            envStrings.emplace_back(text);
        }
    }
    // Pointers are taken only when envStrings is complete: growth moves the strings, and short
    // ones keep their text inside the object.
    std::vector<char*> envp;
    for (auto& entry : envStrings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string executable = options_.executable.string();
    const std::string runtime = options_.runtimeFolder.string();

    const ChildPlan plan{::getpid(),        listener,       logFd,       namespaceFd, report[1],
                         executable.c_str(), runtime.c_str(), argv.data(), envp.data()};
    // vfork: the child borrows this process's memory until its execve (or _exit), while this
    // thread waits, so no copy of the page tables is made. Every signal stays blocked until
    // the child has put the handlers back to the default, so none of ours runs in it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::vfork();
    // execChild must not return: the child runs on the parent's stack, and leaving start() here
    // would ruin the frame the parent resumes in.
    if (pid == 0) {
        execChild(plan);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) {
        ::close(plan.listener);
        ::close(report[0]);
        ::close(plan.report);
        if (plan.logFd >= 0) {
            ::close(plan.logFd);
        }
        if (plan.namespaceFd >= 0) {
            ::close(plan.namespaceFd);
        }
        throw EngineError(EngineErrorCode::engineUnavailable, std::string("vfork: ") + std::strerror(forkError));
    }
    pid_ = pid;
    // Only the child holds the socket now: should it end before answering, a request
    // waiting in the queue fails at once instead of waiting for its time limit.
    ::close(plan.listener);
    ::close(plan.report);
    if (plan.logFd >= 0) {
        ::close(plan.logFd);
    }
    if (plan.namespaceFd >= 0) {
        ::close(plan.namespaceFd);
    }
    // The parent's write end is closed by now, else this read would never end. A successful execve
    // closes the child's end and gives 0 bytes; a whole ChildFailure means that a step failed.
    ChildFailure failure{};
    ssize_t got;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        // Collects the child, which is ending through _exit, so that no zombie remains.
        reap(true);
        pid_ = -1;
        removeRuntimeFolder();
        throw EngineError(EngineErrorCode::engineUnavailable, std::string("wireguard-go could not start: ") +
                                                                  stageText(failure.stage) + ": " +
                                                                  std::strerror(failure.error));
    }

}

// Collects the child's end, waiting for it if `block` is set; true once it has ended. waitpid
// gives a status only once, so the result is kept for later calls.
bool WireGuardGoProcess::reap(bool block) {
    if (pid_ <= 0 || exited_) {
        return exited_;
    }
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    // ECHILD means that the status was collected elsewhere; `status` is still 0 then, so the end
    // counts as exit status 0.
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        exited_ = true;
        // A signal is stored as 128 plus its number: SIGKILL, 9, becomes 137, which endText()
        // turns back into "signal 9".
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return exited_;
}

bool WireGuardGoProcess::isRunning() {
    return pid_ > 0 && !reap(false);
}

// False only when SIGKILL was needed; true also when nothing was running.
bool WireGuardGoProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return true;
    }
    bool gentle = true;
    // A signal is sent only while the child is uncollected, since its pid could belong to another
    // process afterwards.
    if (!reap(false)) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!exited_) {
            gentle = false;
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this wait has no limit of its own.
            reap(true);
        }
    }
    pid_ = -1;
    removeRuntimeFolder();
    return gentle;
}

// A missing log gives an empty text. With 5000 bytes and maxBytes 2000 the text starts at byte
// 3000, possibly in the middle of a line.
std::string WireGuardGoProcess::logTail(size_t maxBytes) const {
    std::ifstream file(options_.runtimeFolder / "wireguard-go.log", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    auto text = content.str();
    if (text.size() > maxBytes) {
        text = text.substr(text.size() - maxBytes);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string WireGuardGoProcess::endText() const {
    // Goes by the last reap(), so call isRunning() first, as setUp() in TunnelEngine does.
    if (!exited_) {
        return "still running";
    }
    return exitStatus_ > 128 ? "signal " + std::to_string(exitStatus_ - 128) : "status " + std::to_string(exitStatus_);
}

// Deletes the folder with everything in it, so a configured runtimeFolder must hold nothing else
// of value. Errors are dropped, because this also runs from the destructor through stop().
void WireGuardGoProcess::removeRuntimeFolder() {
    std::error_code error;
    std::filesystem::remove_all(options_.runtimeFolder, error);
}

} // namespace ferrowave::engine
