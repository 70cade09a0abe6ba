/*
 * Keeps at most one current session and one OpenVPN started ahead, and changes them in jobs on a
 * serial queue. A connect stops the old session, builds a `Driver`, wires it back to this object
 * and starts it; the driver's reports then go on to the delegate. `mutex_` guards what the queue
 * shares with the driver's threads. `connect`, `disconnect` and `prepareOpenVPN` only queue their
 * work, while `shutdown` waits for its own.
 */
#include "Helper.h"

#include "HelperInfo.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "SystemLog.h"
#include "platform/system/ExecutableCheck.h"

#include <unistd.h>

namespace openvpnhelper {

Helper::Helper(DriverEnvironment environment)
    : environment_(std::move(environment)),
      helperQueue_(platform::DispatchQueue::makeSerial(OpenVPNHelperSDK::helperMachServiceName() + ".HelperQueue")) {}

// The object must be owned by a shared_ptr: otherwise `weak_from_this()` is empty and the queued
// jobs return without doing anything.
std::shared_ptr<Helper> Helper::make(DriverEnvironment environment) {
    return std::shared_ptr<Helper>(new Helper(std::move(environment)));
}

void Helper::setDelegate(std::weak_ptr<ConnectionStateDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ConnectionStateDelegate> Helper::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

// Returns a counted copy, so the driver outlives a concurrent reset and is called without `mutex_`
// held. `stop()` reports straight back into this class, which takes that mutex again.
std::shared_ptr<Driver> Helper::driver() const {
    std::lock_guard lock(mutex_);
    return driver_;
}

std::int64_t Helper::state() {
    auto d = driver();
    return d ? toInt(d->state()) : toInt(DriverState::disconnected);
}

std::string Helper::connectionIdentifier() {
    auto d = driver();
    return d ? d->identifier() : std::string();
}

// The reply waits its turn behind queued jobs, such as a connect in progress. It gets an empty
// value until a session has come up.
void Helper::connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)> reply) {
    std::weak_ptr<Helper> weak = weak_from_this();
    helperQueue_->async([weak, reply = std::move(reply)] {
        auto self = weak.lock();
        if (!self) return;
        std::optional<platform::WallTime> date;
        {
            std::lock_guard lock(self->mutex_);
            date = self->connectedDate_;
        }
        reply(date);
    });
}

void Helper::helperVersion(std::function<void(std::string)> reply) {
    helperQueue_->async([reply = std::move(reply)] { reply(HelperInfo::shortVersion); });
}

void Helper::connect(const std::string& identifier, const std::string& /*resourcesPath*/, const std::string& configPath,
                     const std::optional<std::string>& configText, const std::vector<std::string>& dns,
                     const std::string& username, const std::optional<std::string>& password,
                     std::function<void(HelperErrorInfo)> reply) {
    platform::PeerCredentials self;
    self.pid = ::getpid();
    self.uid = ::geteuid();
    self.gid = ::getegid();
    // The first call only asks for the number of groups. If the second fails with -1, the list is
    // cut to zero entries, not left with unfilled ones.
    int count = ::getgroups(0, nullptr);
    if (count > 0) {
        self.groups.resize(static_cast<std::size_t>(count));
        count = ::getgroups(count, self.groups.data());
        self.groups.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    connectAs(self, identifier, configPath, configText, dns, username, password, std::move(reply));
}

void Helper::connectAs(const platform::PeerCredentials& caller, const std::string& identifier, const std::string& configPath,
                       const std::optional<std::string>& configText, const std::vector<std::string>& dns,
                       const std::string& username, const std::optional<std::string>& password,
                       std::function<void(HelperErrorInfo)> reply) {
    SystemLog::trace("connect: request received");
    std::weak_ptr<Helper> weak = weak_from_this();
    helperQueue_->async([weak, caller, identifier, configPath, configText, dns, username, password,
                         reply = std::move(reply)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // The old process has to be gone first, because both sessions use the same management
        // socket and child record. This blocks the queue, by default for up to 10 s after SIGTERM
        // and 5 s more after SIGKILL.
        if (auto old = self->driver()) old->stop();
        SystemLog::trace("connect: on the helper queue");
        // The caller's resource folder is ignored: the helper runs only its own fixed programs.
        auto driver = Driver::make(identifier, configPath, dns, username, password, self->environment_, caller);
        if (configText) driver->setConfigText(std::move(*configText));
        std::weak_ptr<Helper> handlerWeak = self;
        // A weak pointer, because the driver stores this handler and would otherwise keep itself
        // alive.
        std::weak_ptr<Driver> driverWeak = driver;
        driver->setReconnectTimeoutHandler([handlerWeak, driverWeak] {
            auto helper = handlerWeak.lock();
            if (!helper) return;
            // A late report of a session that a newer connect has replaced ends nothing.
            if (helper->driver() != driverWeak.lock()) return;
            // Must stay asynchronous: on a connect time-out this runs on the driver's reader
            // thread, the very thread whose end `stop()` waits for.
            helper->disconnect();
            if (auto d = helper->delegate()) d->failedToConnect();
        });
        driver->setDelegate(self);
        driver->setProcessSource([handlerWeak]() -> std::unique_ptr<OpenVPNProcess> {
            auto helper = handlerWeak.lock();
            if (!helper) return nullptr;
            std::lock_guard lock(helper->mutex_);
            // Moving the spare out leaves the member null, so one process never serves two
            // sessions. `start()` launches its own when it gets null or a process no longer
            // waiting.
            return std::move(helper->spare_);
        });
        {
            std::lock_guard lock(self->mutex_);
            // Set before `start()`, since the time-out handler ignores a driver that is not the
            // current one.
            self->driver_ = driver;
        }
        try {
            driver->start();
            SystemLog::write("[DEBUG] Did innitiate connection");
        } catch (...) {
            auto error = HelperErrorInfo::from(std::current_exception());
            SystemLog::write("[DEBUG] Encountered error: " + error.description);
            if (reply) reply(error);
        }
    });
}

void Helper::prepareOpenVPN() {
    std::weak_ptr<Helper> weak = weak_from_this();
    helperQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->mutex_);
            // A spare that still waits is kept; one that has ended is replaced below.
            if (self->spare_ && self->spare_->waiting()) return;
        }
        // Only root's own programs run as root, started ahead or not.
        const auto& environment = self->environment_;
        if (!platform::ExecutableCheck::isTrusted(environment.openvpnProgram) ||
            !platform::ExecutableCheck::isTrusted(environment.dnsToolProgram)) {
            return;
        }
        std::unique_ptr<OpenVPNProcess> process;
        try {
            // No DNS servers are known yet. They reach OpenVPN later, in the configuration text
            // that `Driver::start()` hands over.
            process = OpenVPNProcess::launch(Driver::paramsFor(environment));
        } catch (const std::exception& e) {
            SystemLog::write(std::string("[DEBUG] Cannot start OpenVPN ahead: ") + e.what());
            return;
        }
        // Declared before the lock, so it is destroyed after the unlock and the old process is not
        // cleaned up with `mutex_` held.
        std::unique_ptr<OpenVPNProcess> replaced;
        std::lock_guard lock(self->mutex_);
        replaced = std::move(self->spare_);
        self->spare_ = std::move(process);
    });
}

void Helper::disconnect() {
    std::weak_ptr<Helper> weak = weak_from_this();
    helperQueue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->driver()) d->stop();
        std::lock_guard lock(self->mutex_);
        self->driver_.reset();
    });
}

void Helper::shutdown() {
    std::weak_ptr<Helper> weak = weak_from_this();
    helperQueue_->sync([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->driver()) {
            // Detached first, so the state changes that `stop()` causes are not passed on to the
            // applications.
            d->setDelegate({});
            d->stop();
        }
        std::unique_ptr<OpenVPNProcess> spare;
        std::lock_guard lock(self->mutex_);
        self->driver_.reset();
        spare = std::move(self->spare_);
    });
}

void Helper::driverStateChanged(DriverState state, const std::string& identifier) {
    if (state == DriverState::connected) {
        std::lock_guard lock(mutex_);
        // Stored before the delegate is told, so an application that asks for the date on hearing
        // "connected" finds it. Each later connected report overwrites it.
        connectedDate_ = platform::Clock::shared()->now();
    }
    if (auto d = delegate()) d->stateChanged(toInt(state), identifier);
}

void Helper::driverAssignedIp(const std::string& ip, const std::string& identifier) {
    if (auto d = delegate()) d->assignIp(ip, identifier);
}

void Helper::driverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) {
    if (auto d = delegate()) d->dataUsage(bytesIn, bytesOut);
}

// Called from the driver's read loop, so a slow delegate holds up the reading of OpenVPN's output.
void Helper::driverRawOutput(const std::string& output) {
    if (auto d = delegate()) d->rawOutput(output);
}

} // namespace openvpnhelper
