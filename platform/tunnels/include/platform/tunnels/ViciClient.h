#pragma once

#include "platform/tunnels/ViciMessage.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// One connection to charon's vici socket. Requests are synchronous; event packets that
// arrive while a request waits, or while pollEvents() runs, go to the event handler.
// Not thread-safe except interrupt() against a wait on another thread: use one client per
// thread.
class ViciClient {
public:
    using Tree = ViciMessage::Tree;
    using EventHandler = std::function<void(const std::string& name, const Tree& message)>;

    static constexpr size_t kMaxPacket = 1 << 20;

    explicit ViciClient(std::string socketPath);
    ~ViciClient();
    ViciClient(const ViciClient&) = delete;
    ViciClient& operator=(const ViciClient&) = delete;

    // Throws ViciError when the socket cannot be reached in time.
    void connect(std::chrono::milliseconds timeout);
    void close();
    // Ends the connection for a pollEvents() or request() waiting on another thread, which
    // then returns at once (false, or ViciError). The socket itself goes with close() or
    // the client, on the thread that owns it.
    void interrupt();
    bool isConnected() const { return fd_ >= 0; }

    void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
    // Throws ViciError when charon does not know the event or the connection fails.
    void registerEvent(const std::string& name, std::chrono::milliseconds timeout);
    // Sends a command and returns its response. Throws ViciError for an unknown command,
    // a broken connection or the time-out.
    Tree request(const std::string& command, const Tree& message, std::chrono::milliseconds timeout);
    // request() in two halves, so that a caller can do other work (such as a request on
    // another connection) while charon handles this one. One request at a time per client.
    void sendRequest(const std::string& command, const Tree& message);
    Tree awaitResponse(const std::string& command, std::chrono::milliseconds timeout);
    // Reads event packets for up to the given time (kForever: until the connection ends);
    // false when the connection closed.
    bool pollEvents(std::chrono::milliseconds duration);
    static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();
    // Reads event packets (no request may be waiting for its answer) until done() holds
    // after one of them, or the time-out; returns done(). Throws ViciError as request().
    bool awaitEvents(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    struct Packet {
        ViciMessage::PacketType type;
        std::string name;
        Tree message;
    };
    void send(const std::string& bytes);
    // Reads one packet; nullopt on time-out. Throws ViciError on a broken connection.
    std::optional<Packet> readPacket(std::chrono::steady_clock::time_point deadline);
    bool readExactly(char* out, size_t size, std::chrono::steady_clock::time_point deadline);
    Packet awaitReply(std::chrono::milliseconds timeout, const char* what);

    std::string socketPath_;
    std::atomic<int> fd_{-1};
    EventHandler eventHandler_;
};

} // namespace platform
