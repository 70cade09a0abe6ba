#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace platform {

// The local socket between the packet-tunnel backend and its provider program: JSON
// messages, each preceded by its length (4 bytes, big-endian). The channel owns the socket.
class NEProviderChannel {
public:
    static constexpr uint32_t maxMessageSize = 1u << 20;

    explicit NEProviderChannel(int fd);
    ~NEProviderChannel();
    NEProviderChannel(const NEProviderChannel&) = delete;
    NEProviderChannel& operator=(const NEProviderChannel&) = delete;

    // Thread-safe; false when the peer is gone.
    bool send(const nlohmann::json& message);
    // The same on a socket no channel owns (yet); false when the peer is gone.
    static bool sendOn(int fd, const nlohmann::json& message);
    // Blocks until a message arrives; nothing at the end of the stream, on a read error,
    // on a message above maxMessageSize or one that is not a JSON object.
    std::optional<nlohmann::json> receive();
    // Ends both directions, which wakes a blocked receive().
    void shutdown();
    int fd() const { return fd_; }

private:
    bool readFully(uint8_t* data, size_t size);
    int fd_;
    std::mutex sendMutex_;
};

} // namespace platform
