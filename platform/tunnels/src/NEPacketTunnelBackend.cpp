/*
 * Runs a tunnel provider as a separate process and turns its messages into status reports. A start
 * resolves the profile to a program, takes a waiting spare or launches a new process, sends the
 * start command over the control channel and leaves the channel to a reader thread. That thread
 * relays events to the sink, then closes the channel, reaps the process and only then reports
 * disconnected. The mutex guards the state that callers and the reader share. The first
 * disconnected is final: later reports are dropped.
 */
#include "platform/tunnels/NEPacketTunnelBackend.h"
#include "platform/tunnels/NEProviderSpares.h"
#include "platform/base/SignalStack.h"
#include "platform/tunnels/SystemExtensions.h"
#include "platform/tunnels/ErrorObjectJSON.h"

#include "platform/tunnels/NETunnelProviderProtocol.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/base/PlatformLog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

ErrorObject providerError(const std::string& message) {
    return {NEVPNErrorDomain, static_cast<long>(NEVPNError::connectionFailed), message};
}

} // namespace

// The default locator appends the identifier to a folder path, so nothing that could leave that
// folder may pass: "a/b" fails on the slash, "../x" on its leading dot and "a..b" on the last
// check.
bool NEPacketTunnelBackend::isValidBundleIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > 255 || identifier.front() == '.') return false;
    for (char c : identifier) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return identifier.find("..") == std::string::npos;
}

NEPacketTunnelBackend::Locator NEPacketTunnelBackend::defaultLocator() {
    return [](const std::string& bundleIdentifier) -> std::optional<std::filesystem::path> {
        auto program = OSSystemExtensionManager::extensionsFolder() / bundleIdentifier;
        if (::access(program.c_str(), X_OK) != 0) return std::nullopt;
        return program;
    };
}

NEPacketTunnelBackend::NEPacketTunnelBackend(Locator locator) : locator_(std::move(locator)), owner_(::getuid()) {}

// The start command carries a copy of the owner, so a change made after start does not reach the
// running provider.
void NEPacketTunnelBackend::setOwner(uid_t owner) {
    std::lock_guard lock(mutex_);
    owner_ = owner;
}

NEPacketTunnelBackend::~NEPacketTunnelBackend() {
    std::shared_ptr<NEProviderChannel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = channel_;
        // Cleared before the join below: the reader still makes its last report while it winds
        // down, and then finds no sink to call.
        sink_ = nullptr;
    }
    if (channel) channel->shutdown();  // the provider sees the end of the socket and exits
    if (reader_.joinable()) {
        if (reader_.get_id() == std::this_thread::get_id()) {
            reader_.detach();
        } else {
            reader_.join();
        }
    }
}

std::filesystem::path NEPacketTunnelBackend::programFor(const NEVPNProfile& profile) const {
    // A null configuration and one of another protocol type both give a null pointer here, and so
    // the same error.
    const auto* provider = dynamic_cast<const NETunnelProviderProtocol*>(profile.protocolConfiguration.get());
    if (!provider || !provider->providerBundleIdentifier) {
        throw NEVPNException(NEVPNError::configurationInvalid, "The VPN configuration names no tunnel provider.");
    }
    const auto& identifier = *provider->providerBundleIdentifier;
    if (!isValidBundleIdentifier(identifier)) {
        throw NEVPNException(NEVPNError::configurationInvalid, "The tunnel provider identifier is not valid.");
    }
    // Without a locator every provider counts as not installed.
    auto program = locator_ ? locator_(identifier) : std::nullopt;
    if (!program) {
        throw NEVPNException(NEVPNError::configurationInvalid, "The tunnel provider " + identifier + " is not installed.");
    }
    return *program;
}

// Makes the same lookup as start, so a bad profile throws here without a process being started.
void NEPacketTunnelBackend::check(const NEVPNProfile& profile) { (void)programFor(profile); }

void NEPacketTunnelBackend::start(const NEVPNProfile& profile, StatusSink sink) {
    {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }
    std::filesystem::path program;
    try {
        program = programFor(profile);
    } catch (const std::exception&) {
        // Lookup errors reach the caller through the sink, not as an exception. The program is not
        // recorded yet, so this report asks for no spare.
        report(NEVPNStatus::disconnected, ErrorObject::from(std::current_exception()));
        return;
    }
    // A provider started ahead (the tunnel service keeps one waiting) saves the program's own
    // start; else one is started now.
    auto provider = NEProviderSpares::shared().take(program);
    if (!provider) provider = NEProviderSpares::launch(program);
    if (!provider) {
        report(NEVPNStatus::disconnected, providerError("The tunnel provider could not be started."));
        return;
    }
    const pid_t pid = provider->pid;
    auto channel = std::make_shared<NEProviderChannel>(provider->controlFd);
    uid_t owner = 0;
    {
        // Recorded before the start command goes out, so that stop and the destructor can reach
        // the channel while the provider is still connecting.
        std::lock_guard lock(mutex_);
        channel_ = channel;
        pid_ = pid;
        program_ = program;
        owner = owner_;
    }
    // The configuration may hold the tunnel's private key: it goes only over this private
    // socket pair and is never logged.
    nlohmann::json start{{"command", "startTunnel"},
                         {"options", nlohmann::json::object()},
                         {"protocolConfiguration", profile.protocolConfiguration->toJSON()},
                         {"owner", owner}};
    channel->send(start);
    // The reader reaps the provider; its tunnel slot is let go only after that.
    reader_ = platform::SignalStack::thread([this, channel, pid, slot = provider->slot] { readLoop(channel, pid); });
}

// Only asks for the stop; disconnected comes later, from the reader. Repeated calls, and calls
// after the end, do nothing.
void NEPacketTunnelBackend::stop() {
    std::shared_ptr<NEProviderChannel> channel;
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_ || finished_) return;
        stopRequested_ = true;
        channel = channel_;
    }
    // If the command cannot be sent, closing the channel is what ends the provider instead.
    if (channel && !channel->send({{"command", "stopTunnel"}, {"reason", 1}})) {
        channel->shutdown();
    }
}

pid_t NEPacketTunnelBackend::providerPid() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

void NEPacketTunnelBackend::report(NEVPNStatus status, std::optional<ErrorObject> error) {
    StatusSink sink;
    std::optional<std::filesystem::path> nextSpare;
    std::optional<std::filesystem::path> ended;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        if (status == NEVPNStatus::disconnected) finished_ = true;
        sink = sink_;
        // The next spare starts once this start has its outcome, not while it still competes
        // for the processor with the connect.
        if (!spareAsked_ && !program_.empty()) {
            // Asked once per backend: connected, reasserting, connected again still prepares a
            // single spare.
            spareAsked_ = true;
            nextSpare = program_;
        }
        // When the start itself fails, the first report is already the last, so both paths are set
        // and prepare runs before primeKept.
        if (finished_ && !program_.empty()) ended = program_;
    }
    // Called without the lock, because a sink may call stop or providerPid, which take the same
    // mutex.
    if (sink) sink(status, std::move(error));
    if (nextSpare) NEProviderSpares::shared().prepare(*nextSpare);
    // The tunnel is down and its provider gone: while primed spares are kept, the spare after
    // it gets ready for the next connect now, not while this tunnel still carried traffic.
    if (ended) NEProviderSpares::shared().primeKept(*ended);
}

void NEPacketTunnelBackend::readLoop(std::shared_ptr<NEProviderChannel> channel, pid_t pid) {
    std::optional<ErrorObject> failure;
    bool stopped = false;
    while (auto message = channel->receive()) {
        const std::string event = message->value("event", std::string());
        if (event == "started") {
            report(NEVPNStatus::connected, std::nullopt);
        } else if (event == "startFailed") {
            failure = ErrorObjectJSON::decodeMember(*message).value_or(providerError("The tunnel provider failed to start the tunnel."));
            break;
        } else if (event == "status") {
            const int status = message->value("status", 0);
            // Other values are ignored. A disconnected passed on from here would finish the
            // backend before its process is reaped, and the error found later would be dropped.
            if (status == static_cast<int>(NEVPNStatus::reasserting) || status == static_cast<int>(NEVPNStatus::connected)) {
                report(static_cast<NEVPNStatus>(status), std::nullopt);
            }
        } else if (event == "stopped") {
            // The error is optional here: without one, the tunnel ends with no failure reported.
            failure = ErrorObjectJSON::decodeMember(*message);
            stopped = true;
            break;
        }
    }
    bool requested = false;
    {
        std::lock_guard lock(mutex_);
        requested = stopRequested_;
    }
    // A channel that ends without "stopped" or "startFailed" is a failure only if nobody asked for
    // a stop; after stop, the same silent end is reported without an error.
    if (!failure && !stopped && !requested) {
        failure = providerError("The tunnel provider stopped unexpectedly.");
    }
    // The order matters: closing the channel is what makes the provider exit, reap waits for that
    // exit, and the report comes last so that disconnected means the process is gone.
    channel->shutdown();
    reap(pid);
    report(NEVPNStatus::disconnected, failure);
}

void NEPacketTunnelBackend::reap(pid_t pid) {
    using namespace std::chrono_literals;
    // The provider exits once its socket is closed; give it a moment, then insist.
    const auto waitFor = [pid](std::chrono::milliseconds limit) {
        // The steady clock keeps the limit right when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            // A result of 0 means the process still runs. ECHILD means there is no such child left
            // to collect, so waiting longer would gain nothing.
            if (r == pid || (r < 0 && errno == ECHILD)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    // At worst this takes about five seconds before the kill: three for a voluntary exit, then two
    // after SIGTERM.
    if (waitFor(3000ms)) return;
    ::kill(pid, SIGTERM);
    if (waitFor(2000ms)) return;
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it collects the exit status, without which
    // a zombie would remain.
    int status = 0;
    ::waitpid(pid, &status, 0);
    PlatformLog::error("[NEPacketTunnelBackend] The tunnel provider had to be killed");
}

} // namespace platform
