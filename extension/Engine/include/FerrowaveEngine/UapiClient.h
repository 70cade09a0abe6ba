#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrowave::engine {

// Talks to wireguard-go over its control socket: "set=1" with key=value lines (keys in
// hex), "get=1" for the device state. One connection per request. Request bodies may hold
// a private key, so they are wiped after sending and never appear in an error message.
class UapiClient {
public:
    struct Peer {
        std::string publicKeyHex;
        std::string endpoint;
        int64_t lastHandshakeSeconds = 0; // since 1970; 0 until a handshake has happened
        int64_t lastHandshakeNanoseconds = 0;
        uint64_t rxBytes = 0;
        uint64_t txBytes = 0;
        int persistentKeepalive = 0;
        std::vector<std::string> allowedIps;
    };
    struct Device {
        int listenPort = 0;
        uint32_t fwmark = 0;
        std::vector<Peer> peers;
    };

    explicit UapiClient(std::filesystem::path socketPath,
                        std::chrono::milliseconds timeout = std::chrono::seconds(3));

    // Sends "set=1" with the given lines ("key=value", no trailing newline needed); throws
    // EngineError(controlFailed) unless wireguard-go answers errno=0. The text is wiped.
    void set(std::string& lines) const;
    Device get() const;

    // Reads a "get=1" reply; the private key line is skipped. Throws on errno other than 0.
    static Device parseDevice(const std::string& reply);

private:
    std::string exchange(const std::string& request) const;

    std::filesystem::path socketPath_;
    std::chrono::milliseconds timeout_;
};

} // namespace ferrowave::engine
