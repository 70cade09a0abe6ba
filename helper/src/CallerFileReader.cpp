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
    // The bytes in pieces, each after its length, and a piece of length 0 at the end: the
    // parent knows the answer is whole without waiting for this process to end.
    char buffer[8192];
    std::size_t total = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ::_exit(1);
        std::uint32_t length = static_cast<std::uint32_t>(n);
        if (!writeAll(out, reinterpret_cast<const char*>(&length), sizeof length)) ::_exit(1);
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        if (!writeAll(out, buffer, static_cast<std::size_t>(n))) ::_exit(1);
        if (total > maxSize) {  // the reader refuses it; no need to send more
            length = 0;
            if (!writeAll(out, reinterpret_cast<const char*>(&length), sizeof length)) ::_exit(1);
            break;
        }
    }
    ::_exit(0);
}
} // namespace

CallerFileReader::CallerFileReader(platform::PeerCredentials caller, std::chrono::milliseconds limit)
    : caller_(std::move(caller)), limit_(limit) {}

CallerFileReader::~CallerFileReader() {
    end();
    reapSpent();
}

void CallerFileReader::reapSpent() {
    if (spent_ < 0) return;
    // It answered in full and is ending by itself (the kill only hurries a stopped one).
    ::kill(spent_, SIGKILL);
    int status = 0;
    while (::waitpid(spent_, &status, 0) < 0 && errno == EINTR) {
    }
    spent_ = -1;
}

void CallerFileReader::prepare() {
    if (pid_ < 0) start();
}

bool CallerFileReader::start() {
    reapSpent();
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

CallerFileReader::Answer CallerFileReader::receive(std::size_t maxSize, char& status, std::string& content) const {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    std::string pending;  // what came after the status byte, not yet taken apart
    char buffer[8192];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Answer::failed;
        pollfd p{channel_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return Answer::failed;
        ssize_t n = ::recv(channel_, buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The child ended before its answer was whole (a child that never read the request
        // resets the link).
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return Answer::closed;
        if (n < 0) return Answer::failed;
        std::size_t at = 0;
        if (status == 0) {
            status = buffer[0];
            at = 1;
            if (status != foundFile) return Answer::whole;
        }
        pending.append(buffer + at, static_cast<std::size_t>(n) - at);
        for (;;) {
            std::uint32_t length = 0;
            if (pending.size() < sizeof length) break;
            std::memcpy(&length, pending.data(), sizeof length);
            if (length == 0) return Answer::whole;
            if (pending.size() < sizeof length + length) break;
            content.append(pending, sizeof length, length);
            pending.erase(0, sizeof length + length);
            if (content.size() > maxSize) return Answer::failed;  // too large
        }
        if (pending.size() > sizeof(std::uint32_t) + sizeof(buffer)) return Answer::failed;  // not what the child sends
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
    char status = 0;
    std::string content;
    Answer answer = Answer::failed;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) ahead = false;
        if (pid_ < 0 && !start()) throw ConfigErrorException(ConfigError::cantRead);
        status = 0;
        content.clear();
        bool sent = writeAll(channel_, request.data(), request.size()) && ::shutdown(channel_, SHUT_WR) == 0;
        answer = sent ? receive(maxSize, status, content) : Answer::closed;
        ::close(channel_);
        channel_ = -1;
        if (answer == Answer::whole) {
            // Reaped later, off the caller's wait.
            spent_ = pid_;
            pid_ = -1;
            break;
        }
        // A child stuck on a file system that never answers is not waited for.
        ::kill(pid_, SIGKILL);
        int exit = 0;
        while (::waitpid(pid_, &exit, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        bool vanished = answer == Answer::closed && status == 0 && WIFSIGNALED(exit);
        if (!(ahead && vanished)) break;
    }
    if (answer != Answer::whole) throw ConfigErrorException(ConfigError::cantRead);
    if (status == noFile) throw ConfigErrorException(ConfigError::fileNotFound);
    if (status != foundFile || content.size() > maxSize) throw ConfigErrorException(ConfigError::cantRead);
    return content;
}

} // namespace openvpnhelper
