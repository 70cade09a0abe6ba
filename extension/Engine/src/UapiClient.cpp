/*
 * Speaks wireguard-go's text protocol of key=value lines over its Unix control socket. Both set()
 * and get() build a request and pass it to exchange(), which opens a connection for that one
 * request, sends it and collects the reply up to its empty line. The errno line is then checked,
 * and for get() the rest is parsed into a device with its peers. Failures surface as EngineError
 * with controlFailed, the type TunnelEngine catches. Texts that can hold keys are wiped after use.
 */
#include "FerrowaveEngine/UapiClient.h"

#include "FerrowaveEngine/EngineError.h"

#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrowave::engine {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw EngineError(EngineErrorCode::controlFailed, "wireguard-go control socket: " + what);
}

// Owns one descriptor and closes it on every way out of exchange(), including each fail(). Copying
// is deleted because two owners would close the same number twice.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// sodium_memzero is not optimised away as a plain memset may be; clear() alone would only reset
// the length and leave the bytes in memory.
void wipe(std::string& text) {
    if (!text.empty()) {
        sodium_memzero(text.data(), text.size());
    }
    text.clear();
}

// std::stoll throws its own types for text without digits or out of range; they become EngineError
// here because checkOnce() in TunnelEngine catches nothing else.
int64_t number(const std::string& value) {
    try {
        return std::stoll(value);
    } catch (const std::exception&) {
        fail("unreadable number \"" + value + "\" in the reply");
    }
}

// The errno line's value; the reply ends with "errno=N\n\n".
int replyErrno(const std::string& reply) {
    // The match must start a line, so a longer key that ends in "errno=" is refused. For
    // "fwmark=0\nerrno=0\n\n" the match is at 9 and its newline at 16, so 16 - 9 - 6 = 1
    // character, "0", is read.
    const auto at = reply.rfind("errno=");
    if (at == std::string::npos || (at != 0 && reply[at - 1] != '\n')) {
        fail("the reply has no errno line");
    }
    return static_cast<int>(number(reply.substr(at + 6, reply.find('\n', at) - at - 6)));
}

} // namespace

UapiClient::UapiClient(std::filesystem::path socketPath, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath)), timeout_(timeout) {}

std::string UapiClient::exchange(const std::string& request) const {
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) {
        fail(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too: the zeroed address must keep one byte for the terminating zero,
    // which the memcpy below does not copy.
    if (socketPath_.string().size() >= sizeof address.sun_path) {
        fail("the socket path is too long");
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.string().size());
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("cannot connect to " + socketPath_.string() + ": " + std::strerror(errno));
    }
    for (size_t offset = 0; offset < request.size();) {
        // send() may take only part of the request, hence the offset. MSG_NOSIGNAL turns a closed
        // peer into an EPIPE error instead of a SIGPIPE that could end the whole process.
        const ssize_t n = ::send(socket.fd(), request.data() + offset, request.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(std::string("write: ") + std::strerror(errno));
        }
        offset += static_cast<size_t>(n);
    }
    // The reply ends with an empty line; the connection stays open for more requests,
    // so the end is found by the text, not by EOF.
    std::string reply;
    // One deadline for the whole reply, counted from when the request was sent; pieces that
    // trickle in do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (reply.find("\n\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.6 ms left counts as 0 and ends the wait. A negative
        // timeout must not reach poll(), which would then wait without limit.
        if (left.count() <= 0) {
            fail("no reply in time");
        }
        pollfd fd{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(socket.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail("wireguard-go closed the connection without a reply");
        }
        reply.append(buffer, static_cast<size_t>(n));
    }
    return reply;
}

void UapiClient::set(std::string& lines) const {
    // An empty line ends a request, so trailing newlines go first: "fwmark=1\n" is sent as
    // "set=1\nfwmark=1\n\n".
    while (!lines.empty() && lines.back() == '\n') {
        lines.pop_back();
    }
    std::string request = "set=1\n" + lines + "\n\n";
    // The caller's text is wiped before anything can fail, so `lines` comes back empty even when
    // this throws.
    wipe(lines);
    std::string reply;
    try {
        reply = exchange(request);
    } catch (...) {
        wipe(request);
        throw;
    }
    wipe(request);
    const int code = replyErrno(reply);
    if (code != 0) {
        fail("wireguard-go refused the settings (errno " + std::to_string(code) + ")");
    }
}

UapiClient::Device UapiClient::get() const {
    auto reply = exchange("get=1\n\n");
    auto device = parseDevice(reply);
    wipe(reply);
    return device;
}

UapiClient::Device UapiClient::parseDevice(const std::string& reply) {
    const int code = replyErrno(reply);
    if (code != 0) {
        fail("wireguard-go answered errno " + std::to_string(code));
    }
    Device device;
    // Peer lines follow the public_key line that opens their peer; those before the first one are
    // ignored. The pointer is taken anew after each emplace_back, since growth may move the
    // elements.
    Peer* peer = nullptr;
    size_t start = 0;
    while (start < reply.size()) {
        auto end = reply.find('\n', start);
        if (end == std::string::npos) {
            end = reply.size();
        }
        const std::string_view line(reply.data() + start, end - start);
        start = end + 1;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key(line.substr(0, equals));
        // Skipped before the value is copied into a string of its own, which nothing would wipe.
        if (key == "private_key" || key == "preshared_key") {
            continue;
        }
        const std::string value(line.substr(equals + 1));
        if (key == "public_key") {
            device.peers.emplace_back();
            peer = &device.peers.back();
            peer->publicKeyHex = value;
        } else if (key == "listen_port") {
            device.listenPort = static_cast<int>(number(value));
        } else if (key == "fwmark") {
            device.fwmark = static_cast<uint32_t>(number(value));
        } else if (peer && key == "endpoint") {
            peer->endpoint = value;
        } else if (peer && key == "last_handshake_time_sec") {
            peer->lastHandshakeSeconds = number(value);
        } else if (peer && key == "last_handshake_time_nsec") {
            peer->lastHandshakeNanoseconds = number(value);
        } else if (peer && key == "rx_bytes") {
            peer->rxBytes = static_cast<uint64_t>(number(value));
        } else if (peer && key == "tx_bytes") {
            peer->txBytes = static_cast<uint64_t>(number(value));
        } else if (peer && key == "persistent_keepalive_interval") {
            peer->persistentKeepalive = static_cast<int>(number(value));
        } else if (peer && key == "allowed_ip") {
            peer->allowedIps.push_back(value);
        }
    }
    return device;
}

} // namespace ferrowave::engine
