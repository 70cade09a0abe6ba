/*
 * Runs a program as a child, without a shell, and collects what it writes, with a time limit on
 * the collecting. findExecutable turns a bare name into a path; run takes a path as given, spawns
 * the child with two pipes, reads both until they close or the deadline passes, and then reaps the
 * child. A failed start and a timeout are reported in the Result's error text, not thrown, so
 * callers have to look there as well as at the exit status.
 */
#include "FerrowaveEngine/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ferrowave::engine {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Reaps the child, waiting again when a signal interrupts the call. A normal exit gives its code,
// 0 to 255; death by a signal or a failed wait gives -1, which no exit code can be.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::optional<std::filesystem::path> CommandRunner::findExecutable(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) {
            return std::filesystem::path(name);
        }
        return std::nullopt;
    }
    std::string folders;
    if (const char* path = std::getenv("PATH")) {
        folders = path;
    }
    // The fixed folders come after PATH, so tools in sbin are found even when PATH lacks them or
    // is unset. With no PATH the list starts with a colon, and the empty folder before it is
    // skipped below.
    folders += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        auto colon = folders.find(':', start);
        if (colon == std::string::npos) {
            colon = folders.size();
        }
        const auto folder = folders.substr(start, colon - start);
        if (!folder.empty()) {
            const auto candidate = std::filesystem::path(folder) / name;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = colon + 1;
    }
    return std::nullopt;
}

CommandRunner::Result CommandRunner::run(const std::filesystem::path& program,
                                         const std::vector<std::string>& arguments,
                                         std::chrono::milliseconds timeout) {
    Result result;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        closeFd(out[0]);
        closeFd(out[1]);
        result.errors = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    std::vector<std::string> argvStrings;
    argvStrings.push_back(program.filename().string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into argvStrings, which must stay unchanged until the spawn is done.
    for (auto& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends, or the reads below would never see end of file
    // once the child is gone.
    closeFd(out[1]);
    closeFd(err[1]);
    if (spawned != 0) {
        closeFd(out[0]);
        closeFd(err[0]);
        result.errors = "cannot start " + program.string() + ": " + std::strerror(spawned);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool killed = false;
    // Both pipes are served in one loop: a child blocked on one full pipe would never get to close
    // the other. A pipe already closed is -1 here, which poll ignores.
    while (out[0] >= 0 || err[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        int* fdsOwned[2] = {&out[0], &err[0]};
        std::string* sinks[2] = {&result.output, &result.errors};
        for (int i = 0; i < 2; ++i) {
            // A hang-up is read as well, because data may still be waiting: 10000 bytes take at
            // least three reads, and the read that returns 0 closes the pipe.
            if (*fdsOwned[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t n = ::read(*fdsOwned[i], buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    closeFd(*fdsOwned[i]);
                }
            }
        }
    }
    closeFd(out[0]);
    closeFd(err[0]);
    result.exitStatus = waitFor(pid);
    // The child may have exited by itself just before the kill and been reaped with 0, so a
    // timeout sets -1 regardless. Output read up to then is kept.
    if (killed) {
        result.exitStatus = -1;
        result.errors += "\n" + describe(program, arguments) + " did not finish in time";
    }
    return result;
}

std::string CommandRunner::describe(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::string text = program.filename().string();
    for (const auto& argument : arguments) {
        text += " " + argument;
    }
    return text;
}

} // namespace ferrowave::engine
