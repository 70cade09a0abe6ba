/*
 * Talks to charon over its vici control socket, a Unix stream of packets that each have a
 * four-byte length in front. connect() has to succeed first; then send() writes whole packets, and
 * readPacket() uses readExactly() to take them in one at a time. Replies and events share the
 * stream, so awaitReply() hands events to eventHandler_ on the calling thread while it waits.
 * Replies are matched to requests by order alone, so sends and waits must pair up. interrupt() can
 * end a wait from another thread.
 */
#include "platform/tunnels/ViciClient.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {
using Clock = std::chrono::steady_clock;

// What poll() waits for: the time left, or for ever (-1) without a deadline.
int remainingMs(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    // The cast rounds down: with 0.4 ms left this gives 0, and poll returns just before the
    // deadline. readExactly() looks at the clock again for that reason.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
}

Clock::time_point deadlineAfter(std::chrono::milliseconds duration) {
    return duration == ViciClient::kForever ? Clock::time_point::max() : Clock::now() + duration;
}
} // namespace

ViciClient::ViciClient(std::string socketPath) : socketPath_(std::move(socketPath)) {}

ViciClient::~ViciClient() { close(); }

void ViciClient::connect(std::chrono::milliseconds timeout) {
    close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte must remain for the terminating zero: with Linux's 108-byte sun_path the longest
    // path is 107 characters.
    if (socketPath_.size() >= sizeof(addr.sun_path)) throw ViciError("vici socket path too long");
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    const auto deadline = Clock::now() + timeout;
    // A charon that is still starting creates its socket any moment: woken by the folder's
    // changes instead of a retry interval (a short one only where the folder cannot be watched).
    int watch = -1;
    // watch is -1 while there is no inotify descriptor, -2 once the folder proved unwatchable,
    // else the descriptor, which the exits below close. The deadline is looked at after an
    // attempt, so even a zero timeout tries once.
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            if (watch >= 0) ::close(watch);
            throw ViciError(std::string("socket: ") + std::strerror(errno));
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            if (watch >= 0) ::close(watch);
            fd_ = fd;
            return;
        }
        int err = errno;
        ::close(fd);
        if (Clock::now() >= deadline) {
            if (watch >= 0) ::close(watch);
            throw ViciError("cannot reach charon's control socket: " + std::string(std::strerror(err)));
        }
        if (watch == -1) {
            // Watched before the next attempt, so a socket made in between is not missed.
            watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            const auto folder = std::filesystem::path(socketPath_).parent_path();
            // IN_ATTRIB is there for a socket whose owner or mode changes after it was created,
            // which can make a connect succeed that was denied before.
            if (watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
                ::close(watch);
                watch = -2;
            }
            if (watch >= 0) continue;
        }
        if (watch >= 0 && err != ECONNREFUSED) {
            pollfd pfd{watch, POLLIN, 0};
            if (::poll(&pfd, 1, std::min(remainingMs(deadline), 20)) > 0) {
                char events[4096];
                // Emptied until the non-blocking read fails; leftover events would make the next
                // poll return at once.
                while (::read(watch, events, sizeof events) > 0) {
                }
            }
        } else {
            // The socket is there but not listening yet, or the folder cannot be watched.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void ViciClient::interrupt() {
    // Only shut down: the descriptor stays this client's until close(), so a poll on
    // another thread can never end up watching a number the process has handed out again.
    int fd = fd_.load();
    // Wakes the poll in readExactly(), whose recv then meets the end of the stream, after data
    // already buffered, and throws.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void ViciClient::close() {
    int fd = fd_.exchange(-1);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

void ViciClient::send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // A stream socket may take part of the bytes, hence the loop; MSG_NOSIGNAL makes a dead
        // peer an error here instead of a SIGPIPE for the process.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ViciError("charon's control connection broke while sending");
        off += static_cast<size_t>(n);
    }
}

// Returns false when the deadline passes before the first byte; once some have come, running out
// of time throws, because the stream would be left inside a packet.
bool ViciClient::readExactly(char* out, size_t size, Clock::time_point deadline) {
    size_t got = 0;
    while (got < size) {
        pollfd pfd{fd_, POLLIN, 0};
        int ready = ::poll(&pfd, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw ViciError("poll failed on charon's control connection");
        if (ready == 0) {
            if (Clock::now() >= deadline) {
                if (got == 0) return false;
                throw ViciError("charon's control connection stalled mid-packet");
            }
            continue;
        }
        ssize_t n = ::recv(fd_, out + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ViciError("charon closed its control connection");
        got += static_cast<size_t>(n);
    }
    return true;
}

std::optional<ViciClient::Packet> ViciClient::readPacket(Clock::time_point deadline) {
    if (fd_ < 0) throw ViciError("not connected to charon");
    unsigned char header[4];
    if (!readExactly(reinterpret_cast<char*>(header), 4, deadline)) return std::nullopt;
    // Big-endian, not counting these four bytes: 00 00 01 02 means a body of 258 bytes.
    uint32_t len = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
    if (len == 0 || len > kMaxPacket) throw ViciError("vici packet of invalid length");
    std::string body(len, '\0');
    // A packet once begun must arrive whole; give it a moment beyond the caller's deadline.
    readExactly(body.data(), len, std::max(deadline, Clock::now() + std::chrono::seconds(5)));
    Packet packet;
    packet.type = static_cast<ViciMessage::PacketType>(static_cast<uint8_t>(body[0]));
    size_t pos = 1;
    using T = ViciMessage::PacketType;
    if (packet.type == T::event || packet.type == T::cmdRequest || packet.type == T::eventRegister ||
        packet.type == T::eventUnregister) {
        if (body.size() < 2) throw ViciError("vici packet without a name");
        // For the name "log", body[1] is 3, the name fills bytes 2 to 4 and the message starts at
        // 5.
        size_t nameLen = static_cast<uint8_t>(body[1]);
        if (body.size() < 2 + nameLen) throw ViciError("vici packet with a truncated name");
        packet.name = body.substr(2, nameLen);
        pos = 2 + nameLen;
    }
    packet.message = ViciMessage::decode(body.substr(pos));
    return packet;
}

ViciClient::Packet ViciClient::awaitReply(std::chrono::milliseconds timeout, const char* what) {
    // Fixed before the loop, so a stream of events cannot extend the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto packet = readPacket(deadline);
        if (!packet) throw ViciError(std::string("charon did not answer ") + what + " in time");
        if (packet->type == ViciMessage::PacketType::event) {
            // A handler must not wait for a reply itself: it would take the one awaited here.
            if (eventHandler_) eventHandler_(packet->name, packet->message);
            continue;
        }
        return std::move(*packet);
    }
}

void ViciClient::registerEvent(const std::string& name, std::chrono::milliseconds timeout) {
    send(ViciMessage::packet(ViciMessage::PacketType::eventRegister, name, nullptr));
    auto reply = awaitReply(timeout, "an event registration");
    if (reply.type != ViciMessage::PacketType::eventConfirm) {
        throw ViciError("charon does not know the event " + name);
    }
}

ViciClient::Tree ViciClient::request(const std::string& command, const Tree& message, std::chrono::milliseconds timeout) {
    sendRequest(command, message);
    return awaitResponse(command, timeout);
}

// Follow each call with awaitResponse(); otherwise the next wait takes this command's reply for
// its own.
void ViciClient::sendRequest(const std::string& command, const Tree& message) {
    send(ViciMessage::packet(ViciMessage::PacketType::cmdRequest, command, message));
}

ViciClient::Tree ViciClient::awaitResponse(const std::string& command, std::chrono::milliseconds timeout) {
    auto reply = awaitReply(timeout, command.c_str());
    if (reply.type == ViciMessage::PacketType::cmdUnknown) throw ViciError("charon does not know the command " + command);
    if (reply.type != ViciMessage::PacketType::cmdResponse) throw ViciError("unexpected vici packet in reply to " + command);
    return std::move(reply.message);
}

bool ViciClient::awaitEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        auto packet = readPacket(deadline);
        // done() is asked before each read and once more at the timeout, so a condition already
        // true needs no packet.
        if (!packet) return done();
        if (packet->type != ViciMessage::PacketType::event) throw ViciError("unexpected vici packet while awaiting an event");
        if (eventHandler_) eventHandler_(packet->name, packet->message);
    }
    return true;
}

// True means the time ran out with the connection intact, false that a ViciError ended it, be it
// from the connection or the handler. With kForever there is no timeout, so it returns only after
// such an error. Packets other than events are dropped.
bool ViciClient::pollEvents(std::chrono::milliseconds duration) {
    const auto deadline = deadlineAfter(duration);
    try {
        while (auto packet = readPacket(deadline)) {
            if (packet->type == ViciMessage::PacketType::event && eventHandler_) {
                eventHandler_(packet->name, packet->message);
            }
        }
        return true;
    } catch (const ViciError&) {
        return false;
    }
}

} // namespace platform
