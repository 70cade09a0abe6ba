/*
 * Starts OpenVPN with its three standard streams on pipes and owns the process until someone takes
 * it. launch() creates it, configure() feeds its input once and closes it, and release() hands the
 * process and its output pipes to the caller. Whatever was not released is killed and reaped by
 * the destructor.
 */
#include "OpenVPNProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace openvpnhelper {

namespace {
// Resetting to -1 makes a second close harmless, as when release() follows configure().
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
} // namespace

std::unique_ptr<OpenVPNProcess> OpenVPNProcess::launch(const ParamsBuilder& params) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of other children; a stray copy of the input's write end
    // would hold back the end of input. The dup2 copies made for the child do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(in[0]), ::close(in[1]);
        throw std::system_error(e, std::generic_category(), "pipe");
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
        throw std::system_error(e, std::generic_category(), "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The helper blocks SIGTERM and SIGINT for its signal thread; a child that inherited
    // that mask could not be stopped by the SIGTERM that a stop sends.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = params.build();
    args.insert(args.begin(), params.ovpnPath().string());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // OpenVPN and its scripts get a plain environment, not the helper's.
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) {
        ::close(in[1]), ::close(out[0]), ::close(err[0]);
        throw std::system_error(rc, std::generic_category(), "Cannot launch " + params.ovpnPath().string());
    }
    std::unique_ptr<OpenVPNProcess> process(new OpenVPNProcess);
    process->pid_ = pid;
    process->in_ = in[1];
    process->out_ = out[0];
    process->err_ = err[0];
    return process;
}

OpenVPNProcess::~OpenVPNProcess() {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    // Skipped after release(). The wait reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool OpenVPNProcess::waiting() const {
    if (pid_ <= 0) return false;
    // WNOWAIT leaves an ended child unreaped, so its pid cannot be reused before the destructor's
    // kill. The zeroed si_pid stays 0 while the child still runs.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool OpenVPNProcess::configure(const std::string& text, std::chrono::milliseconds limit) {
    if (in_ < 0) return false;
    // Never held by an OpenVPN that stopped reading: the writes wait at most the limit.
    ::fcntl(in_, F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t written = 0;
    bool complete = true;
    while (written < text.size()) {
        ssize_t n = ::write(in_, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The cast drops fractions and the poll adds one back: 1200.7 ms left becomes 1200, and
        // the poll waits up to 1201.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (n < 0 && errno == EAGAIN && left.count() > 0) {
            pollfd p{in_, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left.count()) + 1);
            continue;
        }
        // Reached when time is up or on an error such as EPIPE from an ended OpenVPN; run()
        // ignores SIGPIPE, so the write fails instead of ending the helper.
        complete = false;
        break;
    }
    // Closed on failure too, so a second call returns false at once.
    closeFd(in_);
    return complete;
}

// From here the caller must reap the process and close both pipes.
void OpenVPNProcess::release(pid_t& pid, int& out, int& err) {
    closeFd(in_);
    pid = pid_;
    out = out_;
    err = err_;
    pid_ = -1;
    out_ = err_ = -1;
}

} // namespace openvpnhelper
