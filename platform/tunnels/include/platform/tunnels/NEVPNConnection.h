#pragma once

#include "platform/concurrency/Clock.h"
#include "platform/base/ErrorObject.h"
#include "platform/tunnels/NETunnelBackend.h"
#include "platform/tunnels/NEVPNStatus.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class NEVPNPreferences;

// The connection of one saved VPN profile: its status, when it came up, and start and
// stop. Every status change is posted as NEVPNStatusDidChangeNotification (object: this
// connection, user info "status": the new NEVPNStatus) on the thread that made the change,
// in the order of the changes. A profile's first save turns invalid into disconnected
// without an announcement: no tunnel changed.
class NEVPNConnection : public std::enable_shared_from_this<NEVPNConnection> {
public:
    NEVPNConnection(std::weak_ptr<NEVPNPreferences> preferences, std::string profileIdentifier, bool saved);
    ~NEVPNConnection();
    NEVPNConnection(const NEVPNConnection&) = delete;
    NEVPNConnection& operator=(const NEVPNConnection&) = delete;

    NEVPNStatus status() const;
    std::optional<WallTime> connectedDate() const;
    // Why the tunnel last went down on its own or failed to start, or why the profile went
    // (a save the store could not write and took back); absent after a clean stop.
    std::optional<ErrorObject> lastDisconnectError() const;
    // The address the far end assigned to this machine inside the tunnel (an IKEv2
    // gateway's virtual address), while connected; none otherwise.
    std::optional<std::string> virtualAddress() const;
    const std::string& profileIdentifier() const { return profileIdentifier_; }

    // Starts the saved profile's tunnel. Throws NEVPNException when the profile is not
    // saved, disabled, or refused by its backend; nothing is announced then.
    void startVPNTunnel();
    void stopVPNTunnel();
    // A start follows shortly (once the profile is saved): the tunnel service may get the
    // profile's provider ready meanwhile. Nothing changes or is announced here.
    void prepareVPNTunnel();

    // The store tells the connection whether its profile exists (invalid when it does not),
    // and, when a profile goes because its save could not be written, why.
    void profileSaved(bool present, std::optional<ErrorObject> reason = std::nullopt);

private:
    void apply(uint64_t generation, NEVPNStatus status, std::optional<ErrorObject> error);
    void setStatusLocked(NEVPNStatus status);
    void post(NEVPNStatus status);
    void retireBackendLocked();

    std::weak_ptr<NEVPNPreferences> preferences_;
    std::string profileIdentifier_;
    // Held while a status changes and is posted, so observers see the changes in order.
    std::recursive_mutex postMutex_;
    mutable std::mutex mutex_;
    NEVPNStatus status_;
    std::optional<WallTime> connectedDate_;
    std::optional<ErrorObject> lastDisconnectError_;
    std::shared_ptr<NETunnelBackend> backend_;
    uint64_t generation_ = 0;
};

} // namespace platform
