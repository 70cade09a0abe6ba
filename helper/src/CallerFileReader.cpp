#include "CallerFileReader.h"

#include "OpenVPNHelperSDK/ConfigValidator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace openvpnhelper {

namespace {
// The child's first byte says what it found.
constexpr char foundFile = 'O';
constexpr char noFile = 'N';
constexpr char notReadable = 'R';

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Runs in the forked child of a threaded process: system calls only, no allocation.
[[noreturn]] void readAsCaller(int out, const char* path, uid_t uid, gid_t gid, const gid_t* groups, std::size_t groupCount,
                               std::size_t maxSize) {
    // Its memory is a copy of root's: nobody may look into it once it is the caller's.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // Raw calls: the child has one thread, and only its own credentials change.
    if (::syscall(SYS_setgroups, groupCount, groups) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
        ::_exit(1);
    }
    // O_NONBLOCK: a FIFO named as the file must not hold the open (it is refused below as
    // not a regular file); O_NOCTTY: a terminal named as the file must not become ours.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        char status = (errno == ENOENT || errno == ENOTDIR) ? noFile : notReadable;
        ::_exit(writeAll(out, &status, 1) ? 0 : 1);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > maxSize) {
        char status = notReadable;
        ::_exit(writeAll(out, &status, 1) ? 0 : 1);
    }
    char status = foundFile;
    if (!writeAll(out, &status, 1)) ::_exit(1);
    char buffer[8192];
    std::size_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ::_exit(1);
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        if (!writeAll(out, buffer, static_cast<std::size_t>(n))) ::_exit(1);
        if (total > maxSize) break;  // the reader refuses it; no need to send more
    }
    ::_exit(0);
}
} // namespace

CallerFileReader::CallerFileReader(platform::PeerCredentials caller, std::chrono::milliseconds limit)
    : caller_(std::move(caller)), limit_(limit) {}

std::string CallerFileReader::read(const std::filesystem::path& path, std::size_t maxSize) const {
    const std::string pathText = path.string();
    if (pathText.empty() || pathText.find('\0') != std::string::npos) throw ConfigErrorException(ConfigError::fileNotFound);
    // Copied before the fork: the child may not allocate (the parent has threads).
    std::vector<gid_t> groups = caller_.groups;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw ConfigErrorException(ConfigError::cantRead);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw ConfigErrorException(ConfigError::cantRead);
    }
    if (pid == 0) {
        ::close(pair[0]);
        readAsCaller(pair[1], pathText.c_str(), caller_.uid, caller_.gid, groups.data(), groups.size(), maxSize);
    }
    ::close(pair[1]);

    // The status byte, the file, and one byte more than allowed tells it is too large.
    std::string answer;
    const std::size_t most = maxSize + 2;
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    bool complete = false;
    char buffer[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{pair[0], POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        ssize_t n = ::recv(pair[0], buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) break;
        if (n == 0) {
            complete = true;
            break;
        }
        answer.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), most - std::min(most, answer.size())));
        if (answer.size() >= most) break;
    }
    ::close(pair[0]);
    // A child stuck on a file system that never answers is not waited for.
    if (!complete) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!complete || !exitedWell || answer.empty()) throw ConfigErrorException(ConfigError::cantRead);
    if (answer[0] == noFile && answer.size() == 1) throw ConfigErrorException(ConfigError::fileNotFound);
    if (answer[0] != foundFile || answer.size() - 1 > maxSize) throw ConfigErrorException(ConfigError::cantRead);
    return answer.substr(1);
}

} // namespace openvpnhelper
