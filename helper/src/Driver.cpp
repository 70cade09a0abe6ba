#include "Driver.h"

#include "CallerFileReader.h"
#include "ChildRecord.h"
#include "platform/system/ExecutableCheck.h"
#include "OpenVPNHelperSDK/AddressValidator.h"
#include "OpenVPNHelperSDK/ConfigValidator.h"
#include "OpenVPNHelperSDK/ManagementLineBuffer.h"
#include "SystemLog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace openvpnhelper {

namespace {
const char* describe(ConnectError code) {
    switch (code) {
    case ConnectError::invalidCodesign: return "Binary files has different codesign certificates.";
    case ConnectError::invalidConfig: return "Bad format of config.";
    case ConnectError::processTerminated: return "Helper process has been terminated.";
    }
    return "Connect error.";
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    auto b = text.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    auto e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

bool hasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}


} // namespace

ConnectErrorException::ConnectErrorException(ConnectError code)
    : HelperException("Driver.ConnectError", static_cast<int>(code), describe(code)), code_(code) {}

Driver::Driver(std::string identifier, std::string configPath, std::vector<std::string> dns, std::string username,
               std::optional<std::string> password, DriverEnvironment environment, platform::PeerCredentials caller)
    : identifier_(std::move(identifier)), requestedConfigPath_(std::move(configPath)), username_(std::move(username)),
      password_(std::move(password)), environment_(std::move(environment)), caller_(std::move(caller)),
      paramBuilder_(paramsFor(environment_, std::move(dns))) {}

ParamsBuilder Driver::paramsFor(const DriverEnvironment& environment, std::vector<std::string> dns) {
    return ParamsBuilder(environment.openvpnProgram, environment.dnsToolProgram, environment.runtimeFolder / "management.sock",
                         std::move(dns));
}

std::shared_ptr<Driver> Driver::make(std::string identifier, std::string configPath, std::vector<std::string> dns,
                                     std::string username, std::optional<std::string> password, DriverEnvironment environment,
                                     platform::PeerCredentials caller) {
    return std::shared_ptr<Driver>(new Driver(std::move(identifier), std::move(configPath), std::move(dns), std::move(username),
                                              std::move(password), std::move(environment), std::move(caller)));
}

Driver::~Driver() = default;

void Driver::setDelegate(std::weak_ptr<DriverDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void Driver::setProcessSource(std::function<std::unique_ptr<OpenVPNProcess>()> source) {
    std::lock_guard lock(mutex_);
    processSource_ = std::move(source);
}

void Driver::setConfigText(std::string text) {
    std::lock_guard lock(mutex_);
    configText_ = std::move(text);
}

void Driver::setReconnectTimeoutHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    reconnectTimeoutHandler_ = std::move(handler);
}

std::shared_ptr<DriverDelegate> Driver::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

DriverState Driver::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

DataUsage Driver::dataUsage() const {
    std::lock_guard lock(mutex_);
    return dataUsage_;
}

std::optional<pid_t> Driver::pid() const {
    std::lock_guard lock(mutex_);
    if (pid_ < 0) return std::nullopt;
    return pid_;
}

int Driver::currentReconnectTryCount() const {
    std::lock_guard lock(mutex_);
    return currentReconnectTryCount_;
}

void Driver::report(DriverState state) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    if (auto d = delegate()) d->driverStateChanged(state, identifier_);
}

void Driver::start() {
    // Only root's own programs run as root (the caller's resource folder is not used).
    if (!platform::ExecutableCheck::isTrusted(paramBuilder_.ovpnPath())) throw ConnectErrorException(ConnectError::invalidCodesign);
    if (!platform::ExecutableCheck::isTrusted(paramBuilder_.dnsManagerPath())) throw ConnectErrorException(ConnectError::invalidCodesign);
    SystemLog::trace("connect: programs checked");

    // Everything that reaches the command line or the management interface is checked.
    if (!AddressValidator::isGatewayAddress(identifier_)) throw ConnectErrorException(ConnectError::invalidConfig);
    for (const auto& d : paramBuilder_.dns()) {
        if (!AddressValidator::isIpAddress(d)) throw ConnectErrorException(ConnectError::invalidConfig);
    }
    if (hasLineBreakOrNul(username_) || (password_ && hasLineBreakOrNul(*password_))) {
        throw ConnectErrorException(ConnectError::invalidConfig);
    }
    const std::string upLine = paramBuilder_.upDirective();
    if (upLine.empty()) throw ConnectErrorException(ConnectError::invalidConfig);

    // The configuration the caller sent is only ever text to check: root opens nothing for
    // it. A caller that sent only a path has its file read once, with its own rights, by a
    // child. OpenVPN gets the checked text on its standard input, from root.
    std::optional<std::string> sent;
    {
        std::lock_guard lock(mutex_);
        sent = std::move(configText_);
        configText_.reset();
    }
    std::unique_ptr<CallerFileReader> reader;
    if (sent) {
        if (sent->size() > ConfigValidator::maxFileSize) throw ConfigErrorException(ConfigError::cantRead);
    } else {
        reader = std::make_unique<CallerFileReader>(caller_);
        sent = reader->read(requestedConfigPath_, ConfigValidator::maxFileSize);
    }
    auto validator = ConfigValidator::fromText(std::move(*sent));
    SystemLog::trace("connect: configuration read");
    if (!validator.validate()) throw ConnectErrorException(ConnectError::invalidConfig);
    // What OpenVPN reads: the checked configuration, then the session's up script and the
    // routes that keep its DNS servers inside the tunnel.
    std::string text = validator.validatedText();
    if (!text.empty() && text.back() != '\n') text += '\n';
    const auto dnsRoutes = paramBuilder_.dnsRouteDirectives(text, identifier_);
    text += upLine + "\n";
    for (const auto& route : dnsRoutes) text += route + "\n";
    SystemLog::trace("connect: configuration checked");

    // An OpenVPN started ahead (it has loaded, and waits for its configuration), else one now.
    std::unique_ptr<OpenVPNProcess> process;
    {
        std::function<std::unique_ptr<OpenVPNProcess>()> source;
        {
            std::lock_guard lock(mutex_);
            source = processSource_;
        }
        if (source) process = source();
    }
    if (process && !process->waiting()) process.reset();
    if (!process) {
        process = OpenVPNProcess::launch(paramBuilder_);
        SystemLog::trace("connect: openvpn spawned");
    } else {
        SystemLog::trace("connect: openvpn started ahead taken");
    }
    std::error_code ec;
    std::filesystem::remove(paramBuilder_.managementSocket(), ec);
    const bool configured = process->configure(text);
    SystemLog::trace("connect: configuration handed over");
    pid_t pid = -1;
    int outFd = -1, errFd = -1;
    process->release(pid, outFd, errFd);
    process.reset();
    if (!configured) ::kill(pid, SIGKILL);  // it stopped reading: it never gets a session
    ChildRecord(environment_.runtimeFolder / "openvpn.pid").write(pid, paramBuilder_.ovpnPath());
    // The exit is watched through a pidfd, not the end of the pipes: a script OpenVPN ran
    // (the DNS tool, or a child of it) may hold the pipes open after OpenVPN has gone.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    {
        std::lock_guard lock(mutex_);
        pid_ = pid;
        running_ = true;
    }
    int out[2] = {outFd, -1};
    int err[2] = {errFd, -1};
    // Running, or already ended well: read its output until it ends. Ended badly: refuse.
    siginfo_t info{};
    if (!configured || (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == pid && !(info.si_code == CLD_EXITED && info.si_status == 0))) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(out[0]), ::close(err[0]);
        if (pidfd >= 0) ::close(pidfd);
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        exitedCondition_.notify_all();
        ChildRecord(environment_.runtimeFolder / "openvpn.pid").clear();
        throw ConnectErrorException(ConnectError::processTerminated);
    }
    // The reader keeps the driver alive until the process has ended.
    std::thread([self = shared_from_this(), o = out[0], e = err[0], pidfd] { self->readOutput(o, e, pidfd); }).detach();
    // A file reader's child is reaped only now, when OpenVPN is on its way.
    reader.reset();
}

void Driver::readOutput(int out, int err, int pidfd) {
    ManagementLineBuffer lines;
    char chunk[4096];
    bool outOpen = true, errOpen = true;
    bool sawOutput = false;
    auto drain = [&](int& fd, bool& open, bool isOut) {
        ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            open = false;
            return;
        }
        std::string text(chunk, static_cast<std::size_t>(n));
        if (isOut && !sawOutput) {
            sawOutput = true;
            SystemLog::trace("connect: openvpn's first output");
        }
        if (isOut) {
            if (auto d = delegate()) d->driverRawOutput(trimmed(text));
            for (const auto& line : lines.append(text)) outputLine(line);
        } else {
            for (const auto& line : ManagementLineBuffer().append(text)) {
                if (!line.empty()) SystemLog::write("[DEBUG] openvpn: " + line);
            }
        }
    };
    pid_t pid;
    {
        std::lock_guard lock(mutex_);
        pid = pid_;
    }
    // The connect is watched until it is up; past its bound it ends as a failed connect.
    const auto connectDeadline = std::chrono::steady_clock::now() + environment_.connectTimeout;
    bool watchingConnect = true;
    for (;;) {
        pollfd fds[3] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (!outOpen && !errOpen) {
            if (pidfd < 0) break;  // no way to watch the exit but the pipes: they are closed
            fds[0].fd = fds[1].fd = -1;
        }
        int timeout = -1;
        if (watchingConnect) {
            {
                std::lock_guard lock(mutex_);
                if (reachedConnected_ || state_ == DriverState::disconnecting) watchingConnect = false;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connectDeadline - std::chrono::steady_clock::now());
            if (watchingConnect && left.count() <= 0) {
                watchingConnect = false;
                connectTimedOut();
            } else if (watchingConnect) {
                timeout = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000));
            }
        }
        int r = ::poll(fds, 3, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (fds[0].revents) drain(out, outOpen, true);
        if (fds[1].revents) drain(err, errOpen, false);
        if (pidfd >= 0 && (fds[2].revents & POLLIN)) break;
    }
    // What the process wrote last; a descendant that still holds a pipe open must not keep us here.
    ::fcntl(out, F_SETFL, O_NONBLOCK);
    ::fcntl(err, F_SETFL, O_NONBLOCK);
    for (int i = 0; i < 64 && outOpen; ++i) {
        pollfd p{out, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        drain(out, outOpen, true);
    }
    for (int i = 0; i < 64 && errOpen; ++i) {
        pollfd p{err, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        drain(err, errOpen, false);
    }
    for (const auto& line : lines.finish()) outputLine(line);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out);
    ::close(err);
    if (pidfd >= 0) ::close(pidfd);
    ChildRecord(environment_.runtimeFolder / "openvpn.pid").clear();
    std::shared_ptr<ClientDriver> client;
    bool notify;
    bool endedEarly;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        notify = notifyDisconnect_;
        endedEarly = !reachedConnected_ && state_ != DriverState::disconnecting;
        client = clientDriver_;
    }
    exitedCondition_.notify_all();
    // OpenVPN says why on its own output, which goes to the applications; the helper's log
    // at least says that the session never came up (a missing capability, for example,
    // ends OpenVPN here, and the start-up check has already named it).
    if (endedEarly) {
        std::string how = WIFEXITED(status)     ? "exit status " + std::to_string(WEXITSTATUS(status))
                          : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "unknown end";
        SystemLog::write("[DEBUG] OpenVPN ended before the connection came up (" + how + ")");
    }
    if (client) client->disconnect();
    if (notify) report(DriverState::disconnected);
}

void Driver::connectTimedOut() {
    SystemLog::write("[DEBUG] The connection did not come up in time");
    std::function<void()> handler;
    pid_t pid;
    {
        std::lock_guard lock(mutex_);
        handler = reconnectTimeoutHandler_;
        pid = running_ ? pid_ : -1;
    }
    // The same end as a connection that cannot come back: the session is ended and the
    // applications are told that the connect failed.
    if (handler) handler();
    else if (pid > 0) ::kill(pid, SIGTERM);
}

void Driver::outputLine(const std::string& line) {
    // OpenVPN says so when its management interface listens (on a TCP port or, as
    // here, on a Unix socket); the client is made once.
    if (line.find("MANAGEMENT: TCP Socket listening") == std::string::npos &&
        line.find("MANAGEMENT: unix domain socket listening") == std::string::npos) {
        return;
    }
    SystemLog::trace("connect: management listens");
    std::shared_ptr<ClientDriver> client;
    {
        std::lock_guard lock(mutex_);
        if (clientDriver_) return;
        clientDriver_ = std::make_shared<ClientDriver>(paramBuilder_.managementSocket(), username_, password_,
                                                       requestedConfigPath_);
        client = clientDriver_;
    }
    client->setDelegate(weak_from_this());
    client->start();
}

void Driver::stop() {
    report(DriverState::disconnecting);
    pid_t pid;
    std::shared_ptr<ClientDriver> client;
    {
        std::lock_guard lock(mutex_);
        notifyDisconnect_ = true;
        if (!running_) return;
        pid = pid_;
        client = clientDriver_;
    }
    ::kill(pid, SIGTERM);
    if (client) client->disconnect();
    std::unique_lock lock(mutex_);
    if (!exitedCondition_.wait_for(lock, environment_.stopTimeout, [&] { return !running_; })) {
        SystemLog::write("[DEBUG] OpenVPN did not end in time; killing it");
        ::kill(pid, SIGKILL);
        exitedCondition_.wait_for(lock, std::chrono::seconds(5), [&] { return !running_; });
    }
}

void Driver::clientDriverStateChange(const StateCommand& command) {
    SystemLog::trace("connect: state " + toString(command.state));
    SystemLog::write("[DEBUG] clientDriverStateChange: " + toString(command.state));
    std::function<void()> timeoutHandler;
    switch (command.state) {
    case StateCommand::State::exiting:
    case StateCommand::State::connected: {
        SystemLog::write("[DEBUG] clearReconnectCount");
        std::lock_guard lock(mutex_);
        currentReconnectTryCount_ = 0;
        if (command.state == StateCommand::State::connected) reachedConnected_ = true;
        break;
    }
    case StateCommand::State::reconnecting: {
        SystemLog::write("[DEBUG] increaseReconnectCount");
        std::lock_guard lock(mutex_);
        if (++currentReconnectTryCount_ == maxReconnectTryCount) {
            currentReconnectTryCount_ = 0;
            timeoutHandler = reconnectTimeoutHandler_;
        }
        break;
    }
    case StateCommand::State::unknown: break;
    }
    if (timeoutHandler) timeoutHandler();
    if (command.state == StateCommand::State::reconnecting) {
        report(DriverState::reconnecting);
    } else if (command.state == StateCommand::State::connected) {
        report(DriverState::connected);
        if (auto d = delegate()) d->driverAssignedIp(command.remoteIp, identifier_);
    }
}

void Driver::clientDriverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) {
    {
        std::lock_guard lock(mutex_);
        dataUsage_ = {bytesIn, bytesOut};
    }
    if (auto d = delegate()) d->driverDataUsage(bytesIn, bytesOut);
}

void Driver::clientDriverFailed() { report(DriverState::error); }

} // namespace openvpnhelper
