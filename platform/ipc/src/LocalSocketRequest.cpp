/*
 * Sends one message over a connection of its own and, for request(), waits for the one reply. Both
 * entry points fix a deadline first, connect through connectTo(), which also checks the listener's
 * uid, and then write the frame. The sockets do not block: the helpers try the call first and
 * poll() for the time left when it cannot go on, so one deadline spans all the steps.
 */
#include "platform/ipc/LocalSocketRequest.h"

#include "IpcSocket.h"
#include "platform/ipc/IpcMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
using SteadyClock = std::chrono::steady_clock;

// Owns one descriptor and cannot be copied, so it is closed once. A negative value stands for
// none.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int remainingMs(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // A negative timeout would make poll() wait without end, so a deadline that has passed becomes
    // 0, which returns at once.
    return left < 0 ? 0 : static_cast<int>(left);
}

bool waitFor(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, remainingMs(deadline));
        // Errors and hang-ups count as ready too; the caller's next system call reports them. A
        // retry after a signal works out the time left again, so signals do not extend the wait.
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Connects and checks the listener's user. The outcome is answered when connected.
LocalSocketRequest::Outcome connectTo(const std::filesystem::path& path, uid_t peerUid, SteadyClock::time_point deadline,
                                      int& fdOut) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return LocalSocketRequest::Outcome::failed;
    // Handed out before any later return, so that the caller closes the socket on failures as
    // well.
    fdOut = fd;
    sockaddr_un address{};
    if (!ipcsocket::makeAddress(path.string(), address)) return LocalSocketRequest::Outcome::failed;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        // Either there is no file at the path, or a socket file is left there that nobody listens
        // on.
        if (errno == ENOENT || errno == ECONNREFUSED) return LocalSocketRequest::Outcome::noListener;
        if (errno != EAGAIN && errno != EINPROGRESS) return LocalSocketRequest::Outcome::failed;
        // A full backlog: wait for room within the time given.
        if (!waitFor(fd, POLLOUT, deadline)) return LocalSocketRequest::Outcome::timedOut;
    }
    auto peer = ipcsocket::peerCredentials(fd);
    // Checked before a byte is sent, so a listener run by another user does not get to see the
    // message.
    if (!peer || peer->uid != peerUid) return LocalSocketRequest::Outcome::wrongPeer;
    return LocalSocketRequest::Outcome::answered;
}

bool writeAll(int fd, const std::string& data, SteadyClock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            // send() may take a part only; the next round goes on from there.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline)) continue;
        return false;
    }
    return true;
}

bool readExactly(int fd, char* buffer, std::size_t size, SteadyClock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // The peer closed the connection before all the bytes had come.
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLIN, deadline)) continue;
        return false;
    }
    return true;
}
} // namespace

LocalSocketRequest::Outcome LocalSocketRequest::request(const std::filesystem::path& socketPath,
                                                        const std::string& method, const nlohmann::json& params,
                                                        std::chrono::milliseconds timeout, uid_t peerUid,
                                                        nlohmann::json* reply) {
    const auto deadline = SteadyClock::now() + timeout;
    int raw = -1;
    auto outcome = connectTo(socketPath, peerUid, deadline, raw);
    // Takes over whatever connectTo() opened, even on failure, so each return below closes it.
    Fd fd(raw);
    if (outcome != Outcome::answered) return outcome;
    // A fixed id will do, as the connection carries a single request.
    constexpr std::uint64_t id = 1;
    if (!writeAll(fd.get(), IpcMessage::request(method, id, params).frame(), deadline)) {
        // The helpers only say that they failed, so the clock tells a timeout from an error. An
        // error seen after the deadline counts as a timeout too.
        return SteadyClock::now() >= deadline ? Outcome::timedOut : Outcome::failed;
    }
    unsigned char header[4];
    if (!readExactly(fd.get(), reinterpret_cast<char*>(header), sizeof(header), deadline)) {
        return SteadyClock::now() >= deadline ? Outcome::timedOut : Outcome::failed;
    }
    std::size_t size = (std::size_t(header[0]) << 24) | (std::size_t(header[1]) << 16) | (std::size_t(header[2]) << 8) |
                       std::size_t(header[3]);
    // Checked before the allocation, as four header bytes can announce up to 4 GiB.
    if (size == 0 || size > maxReplySize) return Outcome::failed;
    std::string body(size, '\0');
    if (!readExactly(fd.get(), body.data(), size, deadline)) {
        return SteadyClock::now() >= deadline ? Outcome::timedOut : Outcome::failed;
    }
    auto message = IpcMessage::parse(body);
    // One frame is read. If it is a one-way message or has another id, the request fails; it does
    // not wait for a further frame.
    if (!message || !message->isReply || message->id != id) return Outcome::failed;
    if (reply) *reply = message->params;
    return Outcome::answered;
}

LocalSocketRequest::Outcome LocalSocketRequest::send(const std::filesystem::path& socketPath, const std::string& method,
                                                     const nlohmann::json& params, std::chrono::milliseconds timeout,
                                                     uid_t peerUid) {
    const auto deadline = SteadyClock::now() + timeout;
    int raw = -1;
    auto outcome = connectTo(socketPath, peerUid, deadline, raw);
    Fd fd(raw);
    if (outcome != Outcome::answered) return outcome;
    if (!writeAll(fd.get(), IpcMessage::oneWay(method, params).frame(), deadline)) {
        return SteadyClock::now() >= deadline ? Outcome::timedOut : Outcome::failed;
    }
    // The bytes were handed to the kernel; whether the peer has read them is not known.
    return Outcome::sent;
}

} // namespace platform
