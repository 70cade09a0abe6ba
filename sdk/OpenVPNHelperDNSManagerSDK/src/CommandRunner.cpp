/*
 * Resolves a program name to an executable, starts it with posix_spawn and blocks until it ends.
 * An empty argument list, a failed lookup, a failed start and an abnormal end all come back as -1.
 */
#include "CommandRunner.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

namespace dnsmanager {

int CommandRunner::run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return -1;
    }
    // Programs are looked up in the system folders only, never in an inherited PATH.
    std::string program = arguments[0];
    // A name with a slash is used as given. A bare "ls" is tried as /usr/sbin/ls, then /usr/bin/ls
    // and so on, and the first executable hit wins.
    if (program.find('/') == std::string::npos) {
        program.clear();
        for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
            std::string candidate = std::string(folder) + arguments[0];
            if (::access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
        }
        if (program.empty()) {
            return -1;
        }
    }
    // These pointers borrow from arguments, so it must stay unchanged until the spawn returns.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait, and giving up then would leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace dnsmanager
