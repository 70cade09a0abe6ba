#pragma once

#include "platform/system/CallerPolicy.h"
#include "ConnectionStateDelegate.h"
#include "Helper.h"
#include "OpenVPNHelperSDK/OpenVPNHelperAppConnection.h"

#include <platform/concurrency/DispatchQueue.h>
#include <platform/ipc/IpcConnection.h>

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <set>

namespace openvpnhelper {

// Decides which peers may talk to the helper, sets their links up, and forwards every
// report of the session to all of them. A peer is served when the kernel's credentials
// taken at connect are root's, or are an allowed user's or group member's and carry the
// application program's group as their effective group.
class ConnectionHandler final : public ConnectionStateDelegate, public std::enable_shared_from_this<ConnectionHandler> {
public:
    // Why the peer is not the application program as installed, judged by its credentials
    // taken at connect, none when it is (platform::CodeSignValidator::refusal); may throw
    // CodeSignValidator::CheckFailed, which refuses the peer as well.
    using ProgramCheck = std::function<std::optional<std::string>(const platform::PeerCredentials&)>;

    static std::shared_ptr<ConnectionHandler> make(std::shared_ptr<Helper> helper, platform::CallerPolicy policy,
                                                   ProgramCheck programCheck);

    const std::shared_ptr<Helper>& helper() const { return helper_; }
    // The listener's accept decision.
    bool shouldAcceptNewConnection(const platform::IpcConnectionPtr& connection);
    std::size_t connectionCount() const;

    // ConnectionStateDelegate
    void stateChanged(std::int64_t state, const std::string& identifier) override;
    void failedToConnect() override;
    void dataUsage(std::int64_t bytesIn, std::int64_t bytesOut) override;
    void assignIp(const std::string& ip, const std::string& identifier) override;
    void rawOutput(const std::string& output) override;

private:
    ConnectionHandler(std::shared_ptr<Helper> helper, platform::CallerPolicy policy, ProgramCheck programCheck);
    void setUpConnection(const platform::IpcConnectionPtr& connection);
    void addConnection(const platform::IpcConnectionPtr& connection);
    void removeConnection(const platform::IpcConnectionPtr& connection);
    void broadcast(std::function<void(OpenVPNHelperAppConnection&)> event);

    std::shared_ptr<Helper> helper_;
    platform::CallerPolicy policy_;
    ProgramCheck programCheck_;
    platform::QueuePtr connectionHelperQueue_;
    std::set<platform::IpcConnectionPtr> connections_;  // touched on connectionHelperQueue_ only
};

} // namespace openvpnhelper
