#pragma once

#include "AlwaysOnVPNHelper/Helper.h"

#include "platform/ipc/IpcConnection.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace alwayson {

// Accepts the applications that may use the helper, hands their requests to the helper
// and pushes the kill-switch status to all of them. A peer is served only when the
// process that connected (the kernel's credentials taken at connect) runs the
// application program (untraced, with no loader variables) and belongs to root or an
// allowed group.
class ConnectionHandler : public std::enable_shared_from_this<ConnectionHandler> {
public:
    using CallerCheck = std::function<bool(const platform::PeerCredentials&)>;
    // Why the peer is not the application program as installed, judged by its credentials
    // taken at connect, none when it is (platform::CodeSignValidator::refusal); may throw
    // CodeSignValidator::CheckFailed, which refuses the peer as well.
    using ProgramCheck = std::function<std::optional<std::string>(const platform::PeerCredentials&)>;
    static constexpr std::size_t maximumConnections = 64;

    static std::shared_ptr<ConnectionHandler> make(std::shared_ptr<Helper> helper, CallerCheck check, ProgramCheck programCheck);

    // The listener's accept decision.
    bool shouldAcceptNewConnection(const platform::IpcConnectionPtr& connection);
    // Sends the status to every accepted connection (a snapshot of the set).
    void push(const nlohmann::json& status);
    std::size_t connectionCount() const;
    // Ends every accepted connection (the helper stops serving).
    void invalidateAll();

    // Runs one request; false when the method is not one of the helper's.
    static bool dispatch(Helper& helper, const std::string& method, const nlohmann::json& params,
                         const platform::IpcConnection::Reply& reply);

private:
    ConnectionHandler(std::shared_ptr<Helper> helper, CallerCheck check, ProgramCheck programCheck)
        : helper_(std::move(helper)), check_(std::move(check)), programCheck_(std::move(programCheck)) {}
    void setupConnection(const platform::IpcConnectionPtr& connection);
    void removeConnection(const platform::IpcConnectionPtr& connection);

    std::shared_ptr<Helper> helper_;
    CallerCheck check_;
    ProgramCheck programCheck_;
    mutable std::mutex mutex_;
    std::set<platform::IpcConnectionPtr> connections_;
};

} // namespace alwayson
