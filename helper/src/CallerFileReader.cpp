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
#include <climits>
#include <cstdint>
#include <cstring>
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

// What the parent sends: the size limit, then the path (the end of the request is the end of the stream).
struct RequestHead {
    std::uint64_t maxSize;
};
constexpr std::size_t requestCapacity = sizeof(RequestHead) + PATH_MAX;

// Runs in the forked child of a threaded process: system calls only, no allocation.
// `request` is the child's own copy of a buffer the parent made before the fork.
[[noreturn]] void serveAsCaller(int channel, uid_t uid, gid_t gid, const gid_t* groups, std::size_t groupCount,
                                char* request) {
    // Its memory is a copy of root's: nobody may look into it once it is the caller's.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // None of root's open files (other callers' links, OpenVPN's pipes) go with it, and no
    // link stays open for as long as it waits.
    if (channel > 0) ::syscall(SYS_close_range, 0U, static_cast<unsigned>(channel - 1), 0U);
    ::syscall(SYS_close_range, static_cast<unsigned>(channel + 1), ~0U, 0U);
    // Raw calls: the child has one thread, and only its own credentials change.
    if (::syscall(SYS_setgroups, groupCount, groups) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
        ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
        ::_exit(1);
    }
    // The request, whenever it comes: the parent ends its side after it (or without one,
    // when the read is not needed after all).
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(channel, request + got, requestCapacity - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ::_exit(1);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == requestCapacity) ::_exit(1);  // the parent never sends this much
    }
    if (got <= sizeof(RequestHead)) ::_exit(0);
    request[got] = '\0';
    RequestHead head{};
    std::memcpy(&head, request, sizeof head);
    const char* path = request + sizeof head;
    const std::size_t maxSize = static_cast<std::size_t>(head.maxSize);
    int out = channel;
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

CallerFileReader::~CallerFileReader() { end(); }

void CallerFileReader::prepare() {
    if (pid_ < 0) start();
}

bool CallerFileReader::start() {
    // Made before the fork: the child may not allocate (the parent has threads).
    std::vector<gid_t> groups = caller_.groups;
    std::vector<char> request(requestCapacity + 1);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return false;
    }
    if (pid == 0) {
        ::close(pair[0]);
        serveAsCaller(pair[1], caller_.uid, caller_.gid, groups.data(), groups.size(), request.data());
    }
    ::close(pair[1]);
    pid_ = pid;
    channel_ = pair[0];
    return true;
}

void CallerFileReader::end() {
    if (channel_ >= 0) ::close(channel_);
    channel_ = -1;
    if (pid_ < 0) return;
    // A child that is still there is not waited for (the caller may have stopped it).
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

bool CallerFileReader::receive(std::size_t maxSize, std::string& answer) const {
    // The status byte, the file, and one byte more than allowed tells it is too large.
    const std::size_t most = maxSize + 2;
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    char buffer[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{channel_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t n = ::recv(channel_, buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A child that ended without reading the request resets the link: it is closed.
        if (n < 0) return errno == ECONNRESET;
        if (n == 0) return true;
        answer.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), most - std::min(most, answer.size())));
        if (answer.size() >= most) return false;
    }
}

std::string CallerFileReader::read(const std::filesystem::path& path, std::size_t maxSize) {
    const std::string pathText = path.string();
    if (pathText.empty() || pathText.find('\0') != std::string::npos) throw ConfigErrorException(ConfigError::fileNotFound);
    // What the open would refuse as too long (ENAMETOOLONG) is refused here.
    if (pathText.size() >= PATH_MAX) throw ConfigErrorException(ConfigError::cantRead);
    std::string request(sizeof(RequestHead), '\0');
    RequestHead head{static_cast<std::uint64_t>(maxSize)};
    std::memcpy(request.data(), &head, sizeof head);
    request += pathText;
    // A child started ahead may be gone, or go before it answers (the caller can end its
    // own processes): then a fresh one is asked, once.
    bool ahead = pid_ >= 0;
    std::string answer;
    bool complete = false;
    int status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) ahead = false;
        if (pid_ < 0 && !start()) throw ConfigErrorException(ConfigError::cantRead);
        bool sent = writeAll(channel_, request.data(), request.size()) && ::shutdown(channel_, SHUT_WR) == 0;
        answer.clear();
        complete = sent && receive(maxSize, answer);
        ::close(channel_);
        channel_ = -1;
        // A child stuck on a file system that never answers is not waited for.
        if (!complete) ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        bool vanished = !sent || (complete && answer.empty() && WIFSIGNALED(status));
        if (!(ahead && vanished)) break;
    }
    bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!complete || !exitedWell || answer.empty()) throw ConfigErrorException(ConfigError::cantRead);
    if (answer[0] == noFile && answer.size() == 1) throw ConfigErrorException(ConfigError::fileNotFound);
    if (answer[0] != foundFile || answer.size() - 1 > maxSize) throw ConfigErrorException(ConfigError::cantRead);
    return answer.substr(1);
}

} // namespace openvpnhelper
