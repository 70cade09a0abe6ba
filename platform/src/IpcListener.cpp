/*
 * Accepts connections on a Unix socket and offers each one with known peer credentials to the
 * accept handler. resume() binds the socket and starts the thread that runs acceptLoop();
 * invalidate() wakes that thread through wakeFd_, waits for it and removes the socket. Connections
 * arriving before a handler is set are closed, so setAcceptHandler() belongs before resume().
 */
#include "platform/IpcListener.h"

#include "IpcSocket.h"
#include "platform/PlatformLog.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

IpcListener::IpcListener(std::filesystem::path socketPath, Options options)
    : path_(std::move(socketPath)), options_(options) {}

std::shared_ptr<IpcListener> IpcListener::make(std::filesystem::path socketPath, Options options) {
    return std::shared_ptr<IpcListener>(new IpcListener(std::move(socketPath), options));
}

IpcListener::~IpcListener() { invalidate(); }

void IpcListener::setAcceptHandler(AcceptHandler handler) {
    std::lock_guard lock(mutex_);
    acceptHandler_ = std::move(handler);
}

// Does nothing while already listening, and may be called again after invalidate(), which sets fd_
// back to -1.
void IpcListener::resume() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) return;
    auto fail = [&](IpcError code, const std::string& what) {
        // errno is saved first because close() may change it. The lambda throws, so nothing after
        // a call to it runs.
        int err = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw IpcException(code, what + " " + path_.string() + ": " + std::strerror(err));
    };
    // Bind under a temporary name, set the rights, then move it into place.
    std::filesystem::path temporary = path_;
    temporary += ".tmp-" + std::to_string(::getpid());
    // The length limit applies to the longer temporary name: ".tmp-1234" adds nine characters, so
    // a path that would just fit by itself can be refused.
    sockaddr_un address{};
    if (!ipcsocket::makeAddress(temporary.string(), address)) {
        // Set by hand, because fail() takes its text from errno and no system call has failed
        // here.
        errno = ENAMETOOLONG;
        fail(IpcError::pathTooLong, "Socket path too long:");
    }
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) fail(IpcError::socketFailed, "Cannot create socket for");
    ::unlink(temporary.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fail(IpcError::bindFailed, "Cannot bind");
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
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        fail(IpcError::bindFailed, "Cannot move the socket into place at");
    }
    if (::listen(fd_, 64) != 0) fail(IpcError::listenFailed, "Cannot listen on");
    // poll() waits without a time limit, so the loop needs a second descriptor that invalidate()
    // can write to.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    stopping_ = false;
    thread_ = std::thread([this] { acceptLoop(); });
}

void IpcListener::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // The stop signal is checked before the socket, so a client waiting at that moment is no
        // longer accepted.
        if (r < 0 || stopping_ || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        auto peer = ipcsocket::peerCredentials(client);
        if (!peer) {
            PlatformLog::error("[IPC] No peer credentials on " + path_.string() + "; closing the connection");
            ::close(client);
            continue;
        }
        auto connection = IpcConnection::adopt(client, *peer, options_.maxFrameSize,
                                               "ipc.accepted." + std::to_string(++counter_));
        AcceptHandler handler;
        {
            // The handler is copied and then runs without mutex_, so it may call
            // setAcceptHandler() itself. A new handler counts from the next connection on.
            std::lock_guard lock(mutex_);
            handler = acceptHandler_;
        }
        if (!handler || !handler(connection)) {
            connection->invalidate();  // closes the socket once the last reference goes
        }
    }
}

void IpcListener::invalidate() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) return;
        stopping_ = true;
        std::uint64_t one = 1;
        if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof(one));
        // The thread is moved out and joined without the lock, because acceptLoop() takes mutex_
        // for every client and a join under it could wait for ever.
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        // A handler may call this from the accept thread, which cannot join itself; the loop then
        // ends at its next look at stopping_.
        if (thread.get_id() == std::this_thread::get_id()) thread.detach();
        else thread.join();
    }
    std::lock_guard lock(mutex_);
    struct stat st {};
    // Another kind of file now at this path is left alone.
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

} // namespace platform
