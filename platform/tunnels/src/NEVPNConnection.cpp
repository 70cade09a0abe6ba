/*
 * Drives the tunnel of one VPN profile through a backend and turns the backend's reports into
 * status changes and notifications. A start reads the saved profile, has a backend made and
 * checked, and passes it a callback that leads to apply. The state sits under mutex_; postMutex_
 * is taken before it and held over both a change and its notification, so notifications go out in
 * the order of the changes. A generation number ties a report to the start that asked for it.
 */
#include "platform/tunnels/NEVPNConnection.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/tunnels/NEVPNError.h"
#include "platform/tunnels/NEVPNPreferences.h"
#include "platform/concurrency/NotificationCenter.h"

namespace platform {

const char* describe(NEVPNStatus status) {
    switch (status) {
    case NEVPNStatus::invalid: return "invalid";
    case NEVPNStatus::disconnected: return "disconnected";
    case NEVPNStatus::connecting: return "connecting";
    case NEVPNStatus::connected: return "connected";
    case NEVPNStatus::reasserting: return "reasserting";
    case NEVPNStatus::disconnecting: return "disconnecting";
    }
    return "invalid";
}

NEVPNConnection::NEVPNConnection(std::weak_ptr<NEVPNPreferences> preferences, std::string profileIdentifier, bool saved)
    : preferences_(std::move(preferences)),
      profileIdentifier_(std::move(profileIdentifier)),
      status_(saved ? NEVPNStatus::disconnected : NEVPNStatus::invalid) {}

NEVPNConnection::~NEVPNConnection() {
    // The backend's callback holds a weak pointer, so a report that arrives from here on finds no
    // connection and is dropped.
    if (backend_) {
        backend_->stop();
    }
}

NEVPNStatus NEVPNConnection::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<WallTime> NEVPNConnection::connectedDate() const {
    std::lock_guard lock(mutex_);
    return connectedDate_;
}

std::optional<ErrorObject> NEVPNConnection::lastDisconnectError() const {
    std::lock_guard lock(mutex_);
    return lastDisconnectError_;
}

// Works from the saved profile, so edits not yet saved have no effect. The checks come before any
// state changes: a refused start throws and leaves the status and the last error as they were.
void NEVPNConnection::startVPNTunnel() {
    auto preferences = preferences_.lock();
    if (!preferences) {
        throw NEVPNException(NEVPNError::configurationInvalid, "The VPN configuration store is gone.");
    }
    auto profile = preferences->savedProfile(profileIdentifier_);
    if (!profile || !profile->protocolConfiguration) {
        throw NEVPNException(NEVPNError::configurationInvalid, "The VPN configuration is not saved.");
    }
    if (!profile->enabled) {
        throw NEVPNException(NEVPNError::configurationDisabled, "The VPN configuration is not enabled.");
    }
    auto factory = preferences->backendFactory();
    std::shared_ptr<NETunnelBackend> backend = factory ? factory(*profile) : nullptr;
    if (!backend) {
        throw NEVPNException(NEVPNError::configurationInvalid, "No tunnel backend can run this VPN configuration.");
    }
    backend->check(*profile);  // throws to refuse

    std::lock_guard post(postMutex_);
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (status_ == NEVPNStatus::connecting || status_ == NEVPNStatus::connected ||
            status_ == NEVPNStatus::reasserting) {
            // The backend made for this call is dropped without having been started.
            return;  // already running
        }
        if (status_ == NEVPNStatus::disconnecting) {
            throw NEVPNException(NEVPNError::connectionFailed, "The VPN is still disconnecting.");
        }
        retireBackendLocked();
        // Reports from earlier starts now fail the test in apply: once this is 2, a late
        // "disconnected" from start 1 cannot end the new tunnel.
        generation = ++generation_;
        backend_ = backend;
        lastDisconnectError_.reset();
        setStatusLocked(NEVPNStatus::connecting);
    }
    this->post(NEVPNStatus::connecting);
    // Weak, because this object owns the backend and the backend keeps the callback; a strong
    // pointer would keep both alive for good.
    std::weak_ptr<NEVPNConnection> weak = weak_from_this();
    backend->start(*profile, [weak, generation](NEVPNStatus status, std::optional<ErrorObject> error) {
        if (auto self = weak.lock()) {
            self->apply(generation, status, std::move(error));
        }
    });
}

void NEVPNConnection::prepareVPNTunnel() {
    if (auto preferences = preferences_.lock()) preferences->prepareStart(profileIdentifier_);
}

// Asks the tunnel to end without waiting for it. The status stays at disconnecting, with backend_
// kept, until the backend's own report reaches apply. Both locks are released before the backend
// is called.
void NEVPNConnection::stopVPNTunnel() {
    std::shared_ptr<NETunnelBackend> backend;
    {
        std::lock_guard post(postMutex_);
        {
            std::lock_guard lock(mutex_);
            if (status_ == NEVPNStatus::invalid || status_ == NEVPNStatus::disconnected ||
                status_ == NEVPNStatus::disconnecting) {
                return;
            }
            backend = backend_;
            setStatusLocked(NEVPNStatus::disconnecting);
        }
        this->post(NEVPNStatus::disconnecting);
    }
    if (backend) {
        backend->stop();
    }
}

std::optional<std::string> NEVPNConnection::virtualAddress() const {
    std::shared_ptr<NETunnelBackend> backend;
    {
        std::lock_guard lock(mutex_);
        if (status_ != NEVPNStatus::connected) return std::nullopt;
        // Copied so that the backend stays alive while it is asked for its address without mutex_
        // held.
        backend = backend_;
    }
    return backend ? backend->virtualAddress() : std::nullopt;
}

void NEVPNConnection::profileSaved(bool present, std::optional<ErrorObject> reason) {
    // Declared ahead of the guard, so it is destroyed after postMutex_ is released; the backend's
    // destructor may wait for a thread that wants that lock.
    std::shared_ptr<NETunnelBackend> backend;
    std::optional<NEVPNStatus> changed;
    std::lock_guard post(postMutex_);
    {
        std::lock_guard lock(mutex_);
        if (present && status_ == NEVPNStatus::invalid) {
            // Saving makes the profile startable; no tunnel changed, so nothing is announced
            // (an announced "disconnected" would read as a tunnel that went down).
            setStatusLocked(NEVPNStatus::disconnected);
        } else if (!present && status_ != NEVPNStatus::invalid) {
            backend = backend_;
            ++generation_;  // later reports of a removed profile's tunnel are ignored
            retireBackendLocked();
            lastDisconnectError_ = std::move(reason);
            setStatusLocked(NEVPNStatus::invalid);
            changed = status_;
        }
    }
    if (backend) {
        backend->stop();
    }
    if (changed) {
        this->post(*changed);
    }
}

void NEVPNConnection::apply(uint64_t generation, NEVPNStatus status, std::optional<ErrorObject> error) {
    std::lock_guard post(postMutex_);
    {
        std::lock_guard lock(mutex_);
        // A repeated status is dropped too, so a second "connected" neither posts again nor moves
        // the connected date.
        if (generation != generation_ || status == status_ || status_ == NEVPNStatus::invalid) {
            return;
        }
        // A backend's "invalid" is recorded as disconnected, since invalid here means that the
        // profile is not saved. An error is kept just when it comes with the end of a tunnel.
        if (status == NEVPNStatus::disconnected || status == NEVPNStatus::invalid) {
            lastDisconnectError_ = std::move(error);
            retireBackendLocked();
            status = NEVPNStatus::disconnected;
        }
        setStatusLocked(status);
    }
    this->post(status);
}

// Needs mutex_ held. Reasserting keeps the date: connected at 10:00 and reasserting at 10:05 still
// gives 10:00, but connected again at 10:06 gives 10:06.
void NEVPNConnection::setStatusLocked(NEVPNStatus status) {
    status_ = status;
    if (status == NEVPNStatus::connected) {
        connectedDate_ = Clock::shared()->now();
    } else if (status != NEVPNStatus::reasserting) {
        connectedDate_.reset();
    }
}

void NEVPNConnection::retireBackendLocked() {
    if (backend_) {
        // Released on another thread: the report that ends a tunnel may come from the
        // backend's own thread, which its destructor waits for.
        DispatchQueue::global()->async([backend = std::move(backend_)]() mutable { backend.reset(); });
        backend_.reset();
    }
}

// Called with postMutex_ held but mutex_ released, so an observer can read status() from the
// notification. It needs a live shared owner, which rules it out in the destructor.
void NEVPNConnection::post(NEVPNStatus status) {
    NotificationCenter::defaultCenter().post(NEVPNStatusDidChangeNotification, shared_from_this(),
                                             UserInfo{{"status", status}});
}

} // namespace platform
