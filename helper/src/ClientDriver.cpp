#include "ClientDriver.h"

#include "SystemLog.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace openvpnhelper {

ClientDriver::ClientDriver(std::filesystem::path socketPath, std::string username, std::optional<std::string> password,
                           std::string configPath)
    : socketPath_(std::move(socketPath)), username_(std::move(username)), password_(std::move(password)),
      configPath_(std::move(configPath)), wakeFd_(::eventfd(0, EFD_CLOEXEC)) {}

ClientDriver::~ClientDriver() {
    disconnect();
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ClientDriver::setDelegate(std::weak_ptr<ClientDriverDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ClientDriverDelegate> ClientDriver::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void ClientDriver::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    // Connected from the calling thread (the one that saw OpenVPN say it listens), so
    // OpenVPN finds its client at once, not after a new thread has come up.
    int fd = connectSocket();
    if (fd < 0) return;  // stays idle: the driver sees OpenVPN hold, or exit
    {
        std::lock_guard lock(mutex_);
        fd_ = fd;
    }
    SystemLog::trace("connect: management connected");
    // Real-time states and traffic counts from the start, and the credentials. OpenVPN does
    // not hold for us: it takes the connection while it waits at its credential query, which
    // it opens before it reads anything from us, so all of this is read inside that query and
    // no state the driver acts on comes earlier.
    {
        std::string start;
        for (const auto& part : ManagementLines::sessionStart()) start += part;
        start += credentialLines();
        credentialsAhead_ = true;
        send(start);
    }
    SystemLog::trace("management: credentials given ahead");
    std::lock_guard lock(mutex_);
    thread_ = std::thread([this, fd] { run(fd); });
}

int ClientDriver::connectSocket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socketPath_.string();
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    // A write that OpenVPN never takes must not hold the session's threads for good (the
    // same limit bounds the connect, should OpenVPN's queue of connections be full).
    timeval sendLimit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void ClientDriver::disconnect() {
    stopping_ = true;
    std::uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof(one));
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
}

void ClientDriver::run(int fd) {
    ManagementLineBuffer buffer;
    char chunk[4096];
    bool failed = false;
    while (!stopping_) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            failed = true;
            break;
        }
        if (stopping_ || (fds[1].revents & POLLIN)) break;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;  // the end: the driver learns of it when the process exits
        for (const auto& line : buffer.append(std::string_view(chunk, static_cast<std::size_t>(n)))) {
            if (stopping_) break;
            handleLine(line);
        }
    }
    {
        std::lock_guard lock(mutex_);
        ::shutdown(fd, SHUT_RDWR);
    }
    if (failed && !stopping_) {
        if (auto d = delegate()) d->clientDriverFailed();
    }
}

void ClientDriver::handleLine(const std::string& line) {
    if (line.starts_with("SUCCESS:") || line.starts_with("ERROR:")) {
        handleResult(line);
        return;
    }
    if (line.find(">STATE:") != std::string::npos) {
        SystemLog::trace("management: " + line.substr(0, 60));
        auto command = StateCommand::parse(line);
        if (command) {
            if (auto d = delegate()) d->clientDriverStateChange(*command);
        }
        return;
    }
    if (line.find(">HOLD:") != std::string::npos) {
        // An OpenVPN that holds (not asked to by the helper) is released; the three lines go
        // out in one write, so OpenVPN reads them in one go.
        std::string answer;
        for (const auto& part : ManagementLines::holdAnswer()) answer += part;
        send(answer);
        return;
    }
    if (line.find(">PASSWORD:") != std::string::npos) {
        if (auto command = PasswordCommand::parse(line)) handlePassword(*command);
        return;
    }
    if (line.find(">BYTECOUNT:") != std::string::npos) {
        auto command = ByteCountCommand::parse(line);
        if (command) {
            if (auto d = delegate()) d->clientDriverDataUsage(command->bytesIn, command->bytesOut);
        }
    }
}

void ClientDriver::handlePassword(const PasswordCommand& command) {
    if (command.state == PasswordCommand::PasswordState::authError) {
        if (auto d = delegate()) d->clientDriverFailed();
        return;
    }
    SystemLog::trace("management: credentials asked");
    if (credentialsAhead_) {
        // Answered already, unless OpenVPN turns down what came ahead (handleResult).
        requestWaiting_ = true;
        return;
    }
    send(credentialLines());
}

void ClientDriver::handleResult(const std::string& line) {
    if (!credentialsAhead_) return;
    const bool aboutCredentials = line.find("username") != std::string::npos || line.find("password") != std::string::npos;
    if (!aboutCredentials) return;
    if (line.starts_with("ERROR:")) {
        // OpenVPN was not asking when they came: they are given again on its request.
        credentialsAhead_ = false;
        if (std::exchange(requestWaiting_, false)) send(credentialLines());
        return;
    }
    // The last line sent ahead was taken: the credentials are OpenVPN's now.
    const bool last = password_ ? line.find("password") != std::string::npos : true;
    if (last) {
        credentialsAhead_ = false;
        requestWaiting_ = false;
    }
}

std::string ClientDriver::credentialLines() const {
    std::string lines = ManagementLines::username(username_);
    if (password_) lines += ManagementLines::password(*password_);
    return lines;
}

bool ClientDriver::send(const std::string& line) {
    int fd;
    {
        std::lock_guard lock(mutex_);
        fd = fd_;
    }
    if (fd < 0) return false;
    std::lock_guard lock(writeMutex_);
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::send(fd, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace openvpnhelper
