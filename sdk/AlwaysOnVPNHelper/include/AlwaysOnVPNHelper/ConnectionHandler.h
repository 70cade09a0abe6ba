#pragma once

#include "AlwaysOnVPNHelper/Helper.h"

#include "platform/IpcConnection.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace alwayson {

// Accepts the applications that may use the helper, hands their requests to the helper
// and pushes the kill-switch status to all of them. The peer is judged only by the
// kernel's credentials taken when it connected.
class ConnectionHandler : public std::enable_shared_from_this<ConnectionHandler> {
public:
    using CallerCheck = std::function<bool(const platform::PeerCredentials&)>;
    static constexpr std::size_t maximumConnections = 64;

    static std::shared_ptr<ConnectionHandler> make(std::shared_ptr<Helper> helper, CallerCheck check);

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
    ConnectionHandler(std::shared_ptr<Helper> helper, CallerCheck check) : helper_(std::move(helper)), check_(std::move(check)) {}
    void setupConnection(const platform::IpcConnectionPtr& connection);
    void removeConnection(const platform::IpcConnectionPtr& connection);

    std::shared_ptr<Helper> helper_;
    CallerCheck check_;
    mutable std::mutex mutex_;
    std::set<platform::IpcConnectionPtr> connections_;
};

} // namespace alwayson
