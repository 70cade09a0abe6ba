#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/ipc/IpcMessage.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// The kernel's word on who is at the other end of a local socket, taken when the
// peer connected (SO_PEERCRED, SO_PEERGROUPS), never looked up later by pid.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups

    bool isMemberOf(gid_t group) const;
};

enum class IpcError { socketFailed, connectFailed, bindFailed, listenFailed, pathTooLong };

class IpcException : public std::runtime_error {
public:
    IpcException(IpcError code, const std::string& message) : std::runtime_error(message), code_(code) {}
    IpcError code() const { return code_; }

private:
    IpcError code_;
};

// One end of a local IPC link over a Unix stream socket (stands where an XPC
// connection stood). Messages name a method and carry JSON parameters; a request
// may wait for one reply; either end can send one-way messages at any time.
//
// Handlers run on the connection's own serial queue, one at a time, in arrival order.
// The link ends in exactly one of two ways, each reported once:
//  - interrupted: the peer went away after it had answered at least once (client ends);
//  - invalidated: the connection could not be made, the peer went away before it ever
//    answered (for example a helper that refused us), the accepting end's peer left,
//    or invalidate() was called.
// Replies still pending when the link ends are dropped. Frames over the size limit
// and malformed messages close the link with an error line in the platform log, and so
// does a peer that stops taking data (a send waits at most sendTimeoutSeconds).
//
// What a link owes its peer is bounded too: the messages read and not yet handled (a
// request until its reply is written), and the frames waiting to be written. A peer that
// sends requests and never reads the replies would otherwise have them pile up in this
// process while a write waits; past maxOwedBytes (and never below a few frames) the link
// closes with an error line.
//
// A listener that refuses a connection (its bounds) tells the peer why before it closes
// it: a one-way message refusalMethod {"reason"} as the link's first and only message. The
// client end logs the reason and keeps it (refusal()), and the link ends invalidated.
class IpcConnection : public std::enable_shared_from_this<IpcConnection> {
public:
    using Reply = std::function<void(nlohmann::json params)>;
    // reply is empty for one-way messages.
    using MessageHandler = std::function<void(const std::string& method, const nlohmann::json& params, Reply reply)>;
    using ReplyHandler = std::function<void(const nlohmann::json& params)>;

    static constexpr std::size_t defaultMaxFrameSize = 1024 * 1024;
    // A frame that the peer does not take within this time closes the link.
    static constexpr long sendTimeoutSeconds = 10;
    // The most a link may owe its peer (messages read and not handled, frames not written);
    // at least four of its largest frames.
    static constexpr std::size_t maxOwedBytes = 4 * 1024 * 1024;
    // The listener's word to a peer it refuses, before it closes the socket.
    static constexpr const char* refusalMethod = "connectionRefused";
    static constexpr std::size_t maxRefusalText = 256;

    // A connection to the listener at the socket path; nothing happens until resume().
    static std::shared_ptr<IpcConnection> connectTo(std::filesystem::path socketPath,
                                                    std::size_t maxFrameSize = defaultMaxFrameSize);
    // Wraps a socket accepted by a listener. Internal to IpcListener: admission is the
    // listener's count of this connection, released when the link ends.
    static std::shared_ptr<IpcConnection> adopt(int fd, PeerCredentials peer, std::size_t maxFrameSize, std::string label,
                                                std::shared_ptr<void> admission = nullptr);

    ~IpcConnection();
    IpcConnection(const IpcConnection&) = delete;
    IpcConnection& operator=(const IpcConnection&) = delete;

    void setMessageHandler(MessageHandler handler);
    // Requests named `method` go to `handler` on the thread that reads the link, as soon as
    // they are read, instead of waiting their turn on the queue: for a short request whose
    // answer must not wait behind the others. The handler must be safe to run beside the
    // queue's; the link's later messages are read once it returns.
    void setImmediateHandler(std::string method, MessageHandler handler);
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);

    // Starts the link: connects (client end) and starts reading. A connect failure is
    // reported through the invalidation handler, on the connection's queue.
    void resume();
    // Ends the link; the invalidation handler (if still set) runs once, on the queue.
    void invalidate();

    void send(const std::string& method, nlohmann::json params = nlohmann::json::object());
    void sendWithReply(const std::string& method, nlohmann::json params, ReplyHandler onReply);

    // The peer's credentials: from accept() for accepted ends, from connect() for client ends.
    std::optional<PeerCredentials> peerCredentials() const;
    // Why the listener refused this (client) end, when it said so.
    std::optional<std::string> refusal() const;
    const std::string& label() const { return label_; }
    const QueuePtr& queue() const { return queue_; }
    bool isValid() const;

private:
    enum class End { client, accepted };
    IpcConnection(End end, std::filesystem::path path, int fd, std::size_t maxFrameSize, std::string label);

    void startReader();
    void readerLoop();
    void readFrames();
    // False when the link closed instead (it owes its peer too much).
    bool handleMessage(IpcMessage message, std::size_t size);
    // Counts bytes the link owes; false (after closing the link) past the bound.
    bool owe(std::size_t bytes);
    void paid(std::size_t bytes);
    void closed(bool protocolError);
    void finish(bool interrupted);
    bool writeFrame(const std::string& frame);

    End end_;
    std::filesystem::path path_;
    std::size_t maxFrameSize_;
    std::string label_;
    QueuePtr queue_;

    mutable std::mutex mutex_;
    int fd_ = -1;
    bool resumed_ = false;
    bool finished_ = false;
    bool heardFromPeer_ = false;
    std::optional<PeerCredentials> peer_;
    MessageHandler messageHandler_;
    std::string immediateMethod_;
    MessageHandler immediateHandler_;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
    std::map<std::uint64_t, ReplyHandler> pending_;
    std::uint64_t nextId_ = 1;
    std::shared_ptr<void> admission_;
    std::optional<std::string> refusal_;
    std::atomic<std::size_t> owed_{0};
    std::atomic<bool> overOwed_{false};

    std::mutex writeMutex_;
};

using IpcConnectionPtr = std::shared_ptr<IpcConnection>;

} // namespace platform
