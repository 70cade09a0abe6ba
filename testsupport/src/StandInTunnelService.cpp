/*
 * Answers a client's tunnel requests over an IPC socket without any real tunnel, and records them
 * for the test to read. Accepted connections are kept in a list, and their messages all go through
 * answer(), which notes the request, replies and then reports a tunnel status. One mutex guards
 * the connections, the requests and the session count.
 */
#include "testsupport/StandInTunnelService.h"

namespace testsupport {

using Json = nlohmann::json;

StandInTunnelService::StandInTunnelService(const std::filesystem::path& socket) {
    listener_ = platform::IpcListener::make(socket);
    listener_->setAcceptHandler([this](const platform::IpcConnectionPtr& connection) {
        // The connection holds this handler, so a shared pointer inside it would keep the
        // connection alive through itself.
        std::weak_ptr<platform::IpcConnection> weak = connection;
        connection->setMessageHandler(
            [this, weak](const std::string& method, const Json& params, platform::IpcConnection::Reply reply) {
                answer(weak, method, params, reply);
            });
        connection->resume();
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        return true;
    });
    listener_->resume();
}

StandInTunnelService::~StandInTunnelService() { stop(); }

// The listener goes first, then the list is taken out under the lock. The links are closed with
// the lock released, since answer() and the accept handler take the same mutex.
void StandInTunnelService::stop() {
    listener_->invalidate();
    std::vector<platform::IpcConnectionPtr> links;
    {
        std::lock_guard lock(mutex_);
        links.swap(connections_);
    }
    for (auto& link : links) link->invalidate();
}

void StandInTunnelService::answer(const std::weak_ptr<platform::IpcConnection>& link, const std::string& method,
                                  const Json& params, const platform::IpcConnection::Reply& reply) {
    // Stays 0 for methods without a session. The first startTunnel gets 1 and the second 2; a
    // stopTunnel after that gets 2, the latest, whichever tunnel it names.
    std::uint64_t session = 0;
    {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(method, params);
        if (method == "startTunnel") session = ++sessions_;
        else if (method == "stopTunnel") session = sessions_;
    }
    // A message that wants no reply is still recorded, but gets no status either.
    if (!reply) return;
    if (method == "loadProfiles") reply(Json{{"text", ""}});
    else if (method == "startTunnel") reply(Json{{"session", session}});
    else reply(Json::object());
    auto live = link.lock();
    // The status follows the reply, so the client is sent the session number first. A stopTunnel
    // before any start has session 0 and reports nothing.
    if (!live || session == 0) return;
    const int status = method == "startTunnel" ? 3 : 1;  // connected, disconnected
    live->send("tunnelStatus", Json{{"identifier", params.value("identifier", "")}, {"session", session}, {"status", status}});
}

std::vector<std::pair<std::string, Json>> StandInTunnelService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Passing an earlier requests().size() as from gives only what came since; a value past the end
// gives an empty list.
std::vector<std::string> StandInTunnelService::methods(std::size_t from) const {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < requests_.size(); ++i) out.push_back(requests_[i].first);
    return out;
}

} // namespace testsupport
