#pragma once

#include "platform/tunnels/NETunnelBackend.h"
#include "platform/tunnels/NETunnelServiceClient.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// The backend of every profile in a member's program: the tunnel runs in the tunnel
// service (root), which holds the saved profile; this end asks it to start and stop the
// profile by identifier and turns its tunnelStatus events into the connection's statuses.
// Secrets that live in the member's keychain (the IKEv2 password) are read here, with the
// member's rights, and travel only over the service's socket.
class NEServiceBackend final : public NETunnelBackend, public std::enable_shared_from_this<NEServiceBackend> {
public:
    explicit NEServiceBackend(std::shared_ptr<NETunnelServiceClient> service);
    ~NEServiceBackend() override;

    void check(const NEVPNProfile& profile) override;
    void start(const NEVPNProfile& profile, StatusSink sink) override;
    void stop() override;
    std::optional<std::string> virtualAddress() const override;

private:
    void event(const nlohmann::json& event);
    void report(NEVPNStatus status, std::optional<ErrorObject> error);

    std::shared_ptr<NETunnelServiceClient> service_;
    mutable std::mutex mutex_;
    std::string identifier_;
    StatusSink sink_;
    std::optional<std::uint64_t> observer_;
    std::optional<std::string> virtualAddress_;
    // The service's number for this start (from its answer); events carry it.
    std::optional<std::uint64_t> session_;
    bool finished_ = false;
};

} // namespace platform
