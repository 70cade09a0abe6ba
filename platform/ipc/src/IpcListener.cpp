/*
 * Listens on a Unix socket path, admits or refuses each peer by its uid and the open connections,
 * and hands the admitted ones to the accept handler. resume() binds the socket and starts a thread
 * in acceptLoop(), which calls serve() for one client after another. invalidate() wakes that
 * thread through an eventfd, waits for it and removes the socket. mutex_ guards the handler and
 * the start and stop; the counts have a lock and an owner of their own, since connections may end
 * later than the listener.
 */
#include "platform/ipc/IpcListener.h"

#include "IpcSocket.h"
#include "platform/ipc/IpcMessage.h"
#include "platform/base/PlatformLog.h"
#include "platform/base/SignalStack.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>

namespace platform {

// The open connections of a listener, in total and per peer uid.
struct IpcListener::Admissions {
    std::mutex mutex;
    std::size_t total = 0;
    // A uid has an entry while it has open connections. It is erased at zero, so the map does not
    // grow with the uids that come and go.
    std::map<uid_t, std::size_t> perUser;
};

IpcListener::IpcListener(std::filesystem::path socketPath, Options options)
    : path_(std::move(socketPath)), options_(options), admissions_(std::make_shared<Admissions>()) {}

std::shared_ptr<IpcListener> IpcListener::make(std::filesystem::path socketPath, Options options) {
    return std::shared_ptr<IpcListener>(new IpcListener(std::move(socketPath), options));
}

IpcListener::~IpcListener() { invalidate(); }

void IpcListener::setAcceptHandler(AcceptHandler handler) {
    std::lock_guard lock(mutex_);
    acceptHandler_ = std::move(handler);
}

void IpcListener::resume() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) return;
    auto fail = [&](IpcError code, const std::string& what) {
        // Saved first, as close() may change errno before the message is built.
        int err = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw IpcException(code, what + " " + path_.string() + ": " + std::strerror(err));
    };
    // Bind under a temporary name, set the rights, then move it into place.
    std::filesystem::path temporary = path_;
    // The suffix counts towards the address limit. With pid 12345 it adds ten characters, so a
    // path of 98 becomes 108 and no longer fits, though it would have by itself.
    temporary += ".tmp-" + std::to_string(::getpid());
    sockaddr_un address{};
    if (!ipcsocket::makeAddress(temporary.string(), address)) {
        // makeAddress() sets no errno, and fail() takes its text from there.
        errno = ENAMETOOLONG;
        fail(IpcError::pathTooLong, "Socket path too long:");
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail(IpcError::socketFailed, "Cannot create socket for");
    ::unlink(temporary.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fail(IpcError::bindFailed, "Cannot bind");
    // From bind() until the rename, a failure has to unlink the temporary file too, as fail()
    // closes only the descriptor. The uid of -1 leaves the owner as it is.
    if (::chmod(temporary.c_str(), options_.socketMode) != 0 ||
        (options_.socketGroup && ::chown(temporary.c_str(), static_cast<uid_t>(-1), *options_.socketGroup) != 0)) {
        ::unlink(temporary.c_str());
        fail(IpcError::bindFailed, "Cannot set the rights of");
    }
    // Only a leftover socket of an earlier run is replaced, never another kind of file.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        ::unlink(temporary.c_str());
        errno = EEXIST;
        fail(IpcError::bindFailed, "Not a socket:");
    }
    // A rename replaces the old socket in one step, so the final path never shows a socket without
    // its mode and group.
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail(IpcError::bindFailed, "Cannot move the socket into place at");
    }
    if (::listen(fd_, 64) != 0) fail(IpcError::listenFailed, "Cannot listen on");
    // Gives invalidate() something to write to, since the poll() in acceptLoop() has no timeout.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    stopping_ = false;
    thread_ = platform::SignalStack::thread([this] { acceptLoop(); });
}

void IpcListener::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // Nothing reads the eventfd back, so it stays readable, and a stop wins over a client that
        // arrived at the same moment.
        if (r < 0 || stopping_ || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        try {
            serve(client);
        } catch (const std::exception& e) {
            // The accept thread must outlive any one peer's failure.
            PlatformLog::error("[IPC] Cannot take a connection on " + path_.string() + " (" + e.what() + ")");
        }
    }
}

void IpcListener::serve(int client) {
    auto peer = ipcsocket::peerCredentials(client);
    if (!peer) {
        PlatformLog::error("[IPC] No peer credentials on " + path_.string() + "; closing the connection");
        ::close(client);
        return;
    }
    // Declared outside the locked block because its deleter takes the same mutex: an early release
    // inside the block would wait for a lock this thread holds.
    std::shared_ptr<void> admission;
    {
        // The deleter below captures this copy, which keeps the counts alive without the listener.
        auto admissions = admissions_;
        std::lock_guard lock(admissions->mutex);
        // Looking up a new uid inserts a zero, which the refusal path erases again.
        std::size_t& ofUser = admissions->perUser[peer->uid];
        std::string refusal;
        // Capped so that the subtraction below cannot wrap around. With 10 connections allowed and
        // 2 reserved, other users are refused from 8 open ones on and root from 10; root is held
        // to the limit per user as well.
        const std::size_t reserved = std::min(options_.reservedForRoot, options_.maxConnections);
        if (admissions->total >= options_.maxConnections) {
            refusal = std::to_string(admissions->total) + " connections are open, the limit";
        } else if (peer->uid != 0 && admissions->total >= options_.maxConnections - reserved) {
            refusal = std::to_string(admissions->total) + " connections are open; the places left are root's";
        } else if (ofUser >= options_.maxConnectionsPerUser) {
            refusal = std::to_string(ofUser) + " connections of this user are open, the limit";
        }
        if (!refusal.empty()) {
            if (ofUser == 0) admissions->perUser.erase(peer->uid);
            PlatformLog::error("[IPC] Refusing a connection from uid " + std::to_string(peer->uid) + " on " +
                               path_.string() + ": " + refusal);
            // The peer learns why at once, instead of waiting for an answer that never comes.
            // Never blocking: the socket is fresh, its buffer holds far more than this frame.
            const std::string frame =
                IpcMessage::oneWay(IpcConnection::refusalMethod, {{"reason", "too many connections: " + refusal}}).frame();
            (void)!::send(client, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::shutdown(client, SHUT_WR);
            ::close(client);
            return;
        }
        // Raised under the lock that covered the checks, so that a connection ending meanwhile
        // cannot come between the check and the count.
        ++admissions->total;
        ++ofUser;
        // Released when the connection ends; the count outlives the listener if it must.
        admission = std::shared_ptr<void>(nullptr, [admissions, uid = peer->uid](void*) {
            std::lock_guard released(admissions->mutex);
            --admissions->total;
            if (auto it = admissions->perUser.find(uid); it != admissions->perUser.end() && --it->second == 0) {
                admissions->perUser.erase(it);
            }
        });
    }
    auto connection = IpcConnection::adopt(client, *peer, options_.maxFrameSize,
                                           "ipc.accepted." + std::to_string(++counter_), std::move(admission));
    AcceptHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the handler runs without mutex_ held and may itself call
        // setAcceptHandler() or invalidate().
        handler = acceptHandler_;
    }
    // A failure to serve one peer (no thread left, no memory) ends that connection only.
    try {
        // A handler that returns true has taken the connection over. False, an exception or no
        // handler at all leads to the invalidate() below.
        if (handler && handler(connection)) return;
    } catch (const std::exception& e) {
        PlatformLog::error("[IPC] Cannot serve " + connection->label() + " on " + path_.string() + " (" + e.what() +
                           "); closing the connection");
    }
    try {
        connection->invalidate();  // closes the socket once the last reference goes
    } catch (const std::exception&) {
    }
}

void IpcListener::invalidate() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        // Makes a second call, or one without a successful resume(), do nothing; the destructor
        // relies on it.
        if (fd_ < 0) return;
        stopping_ = true;
        std::uint64_t one = 1;
        if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof(one));
        // Moved out under the lock but joined without it: the accept thread takes mutex_ in
        // serve(), so a join that held it could wait forever.
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        // A thread cannot join itself. This is the case when the accept handler calls invalidate()
        // or drops the last reference to the listener.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    std::lock_guard lock(mutex_);
    struct stat st {};
    // Checked again at the end, so a file of another kind put at the path meanwhile stays.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

} // namespace platform
