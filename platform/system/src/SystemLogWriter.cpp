#include "platform/system/SystemLogWriter.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

// "Mmm dd hh:mm:ss", the local time stamp the classic syslog format carries.
std::string timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%b %e %T", &local);
    return std::string(text, length);
}

const std::string& programName() {
    static const std::string name = program_invocation_short_name;
    return name;
}

} // namespace

SystemLogWriter::SystemLogWriter(std::string identity, int facility, std::filesystem::path socketPath)
    : identity_(std::move(identity)), facility_(facility), socketPath_(std::move(socketPath)) {}

SystemLogWriter::~SystemLogWriter() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void SystemLogWriter::setIdentity(std::string identity) {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
}

std::size_t SystemLogWriter::connectAttempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

bool SystemLogWriter::connectLocked() {
    ++attempts_;
    const std::string path = socketPath_.string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    retryDelay_ = firstRetryDelay;
    return true;
}

void SystemLogWriter::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void SystemLogWriter::failedLocked() {
    closeLocked();
    retryAt_ = Clock::shared()->uptime() + retryDelay_;
    retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
}

// Never waits: a log reader that stops reading costs the lines that do not fit, not a
// daemon's thread (and everything waiting on this writer's lock behind it).
bool SystemLogWriter::sendLocked(const std::string& datagram) {
    for (;;) {
        if (::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

bool SystemLogWriter::write(int severity, std::string_view message) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        if (Clock::shared()->uptime() < retryAt_) return false;
        if (!connectLocked()) {
            failedLocked();
            return false;
        }
    }
    // Like syslog(), a writer not given a name logs under the program's own.
    const std::string& identity = identity_.empty() ? programName() : identity_;
    std::string datagram = "<" + std::to_string((facility_ & ~7) | (severity & 7)) + ">" + timeStamp() + " " +
                           identity + "[" + std::to_string(::getpid()) + "]: ";
    datagram.append(message);
    if (sendLocked(datagram)) return true;
    if (errno == EAGAIN || errno == ENOBUFS || errno == EMSGSIZE) return false;  // this line only
    // The log went away (restarted, say): one fresh connection before backing off.
    closeLocked();
    if (connectLocked() && sendLocked(datagram)) return true;
    failedLocked();
    return false;
}

} // namespace platform
