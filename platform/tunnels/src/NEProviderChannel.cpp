/*
 * Carries JSON messages over a stream socket, each framed as a four-byte big-endian length and
 * then the dumped text. Senders on one channel take turns under a lock, so their frames cannot
 * interleave. The receiving side takes no lock: two readers at once would split a frame between
 * them.
 */
#include "platform/tunnels/NEProviderChannel.h"

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

NEProviderChannel::NEProviderChannel(int fd) : fd_(fd) {}

NEProviderChannel::~NEProviderChannel() {
    if (fd_ >= 0) ::close(fd_);
}

bool NEProviderChannel::send(const nlohmann::json& message) {
    std::lock_guard lock(sendMutex_);
    return sendOn(fd_, message);
}

// Takes no lock, so callers that share a descriptor must take turns themselves. A body of 300
// bytes gets the header 00 00 01 2c.
bool NEProviderChannel::sendOn(int fd, const nlohmann::json& message) {
    const std::string body = message.dump();
    if (body.size() > maxMessageSize) return false;
    std::string frame(4, '\0');
    const auto size = static_cast<uint32_t>(body.size());
    frame[0] = static_cast<char>((size >> 24) & 0xff);
    frame[1] = static_cast<char>((size >> 16) & 0xff);
    frame[2] = static_cast<char>((size >> 8) & 0xff);
    frame[3] = static_cast<char>(size & 0xff);
    frame += body;
    size_t sent = 0;
    while (sent < frame.size()) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE.
        ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool NEProviderChannel::readFully(uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd_, data + got, size - got, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

std::optional<nlohmann::json> NEProviderChannel::receive() {
    uint8_t header[4];
    if (!readFully(header, sizeof header)) return std::nullopt;
    const uint32_t size = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) |
                          uint32_t{header[3]};
    // Checked before the allocation, since the length comes from the peer. The body stays unread,
    // so the next four bytes would not be a header.
    if (size > maxMessageSize) return std::nullopt;
    std::string body(size, '\0');
    if (size > 0 && !readFully(reinterpret_cast<uint8_t*>(body.data()), size)) return std::nullopt;
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    return json;
}

// Wakes a receive that blocks in another thread; the descriptor stays open until the destructor.
void NEProviderChannel::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

} // namespace platform
