#include "AlwaysOnVPNHelper/NftRunner.h"

#include "platform/ExecutableCheck.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace alwayson {

NftRunner::Result NftCommand::run(const std::string& transaction) {
    Result result;
    // A program root runs must be root's own and writable by nobody else, and so must its folder.
    if (!platform::ExecutableCheck::isTrusted(program_)) {
        result.output = program_.string() + " is not a root-owned program that only root can change";
        return result;
    }
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::string path = program_.string();
    std::vector<char*> argv = {path.data(), const_cast<char*>("-f"), const_cast<char*>("-"), nullptr};
    char* envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), const_cast<char*>("LC_ALL=C"), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        result.output = "cannot start " + path;
        return result;
    }
    // The transaction is small next to the pipe buffer for ordinary lists, but a long
    // address list may not be: write and read together, bounded in time.
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    bool inputOpen = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
    bool timedOut = false;
    char buffer[4096];
    while (true) {
        if (inputOpen && written == transaction.size()) {
            ::close(in[1]);
            inputOpen = false;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {inputOpen ? in[1] : -1, POLLOUT, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        int n = ::poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (inputOpen && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(in[1], transaction.data() + written, transaction.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                ::close(in[1]);
                inputOpen = false;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = ::read(out[0], buffer, sizeof buffer);
            if (r > 0) {
                if (result.output.size() < 64 * 1024) result.output.append(buffer, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                break;
            }
        }
    }
    if (inputOpen) ::close(in[1]);
    ::close(out[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.success = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (timedOut) result.output += "\nnft did not finish in time";
    return result;
}

} // namespace alwayson
