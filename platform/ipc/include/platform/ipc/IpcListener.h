#pragma once

#include "platform/ipc/IpcConnection.h"

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

// Accepts local IPC connections on a Unix socket file (stands where an XPC listener
// stood). For every new peer the accept handler sees the connection with the kernel's
// credentials of the peer (uid, gid, groups, pid at connect time) and decides: true keeps
// it (the handler sets its handlers and resumes it), false closes it at once.
//
// The socket file is created under a temporary name, given its mode and group, and only
// then renamed into place, so it is never reachable with looser rights. It is never
// world-writable unless the caller asks for it.
//
// Every open connection costs a reader thread, a queue and a frame buffer, so their number
// is bounded: in total and per peer uid. A connection past either bound is closed at once,
// before the accept handler sees it, with an error line in the platform log. A connection
// counts from its accept until it ends (its peer leaves or it is invalidated). The last
// places of the total are root's alone, so that other users filling every place they may
// take never lock root (the administrator, the system's own tools) out.
class IpcListener : public std::enable_shared_from_this<IpcListener> {
public:
    // The default bounds: enough for every signed-in user's application and its tools,
    // far below what would exhaust the process's threads or descriptors.
    static constexpr std::size_t defaultMaxConnections = 64;
    static constexpr std::size_t defaultMaxConnectionsPerUser = 8;
    static constexpr std::size_t defaultReservedForRoot = 8;

    struct Options {
        mode_t socketMode = 0600;
        std::optional<gid_t> socketGroup;
        std::size_t maxFrameSize = IpcConnection::defaultMaxFrameSize;
        std::size_t maxConnections = defaultMaxConnections;
        std::size_t maxConnectionsPerUser = defaultMaxConnectionsPerUser;
        // Of maxConnections, the places only uid 0 may take.
        std::size_t reservedForRoot = defaultReservedForRoot;
    };
    using AcceptHandler = std::function<bool(const IpcConnectionPtr& connection)>;

    static std::shared_ptr<IpcListener> make(std::filesystem::path socketPath, Options options);
    static std::shared_ptr<IpcListener> make(std::filesystem::path socketPath) { return make(std::move(socketPath), Options{}); }
    ~IpcListener();
    IpcListener(const IpcListener&) = delete;
    IpcListener& operator=(const IpcListener&) = delete;

    void setAcceptHandler(AcceptHandler handler);
    // Binds and starts accepting; throws IpcException when the socket cannot be made.
    void resume();
    // Stops accepting and removes the socket file. Accepted connections live on.
    void invalidate();

    const std::filesystem::path& socketPath() const { return path_; }

private:
    struct Admissions;

    IpcListener(std::filesystem::path socketPath, Options options);
    void acceptLoop();
    void serve(int client);

    std::filesystem::path path_;
    Options options_;
    std::mutex mutex_;
    AcceptHandler acceptHandler_;
    int fd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> counter_{0};
    // Shared with the connections, which may outlive the listener.
    std::shared_ptr<Admissions> admissions_;
};

} // namespace platform
