#include "ConnectionHandler.h"

#include "CallerSession.h"

#include "OpenVPNHelperSDK/AppConnectionProxy.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "SystemLog.h"

#include "platform/system/CodeSignValidator.h"

namespace openvpnhelper {

ConnectionHandler::ConnectionHandler(std::shared_ptr<Helper> helper, platform::CallerPolicy policy, ProgramCheck programCheck)
    : helper_(std::move(helper)), policy_(std::move(policy)), programCheck_(std::move(programCheck)),
      connectionHelperQueue_(platform::DispatchQueue::makeSerial(OpenVPNHelperSDK::helperMachServiceName() + ".HelperSyncQueue")) {}

std::shared_ptr<ConnectionHandler> ConnectionHandler::make(std::shared_ptr<Helper> helper, platform::CallerPolicy policy,
                                                           ProgramCheck programCheck) {
    auto handler = std::shared_ptr<ConnectionHandler>(
        new ConnectionHandler(std::move(helper), std::move(policy), std::move(programCheck)));
    handler->helper_->setDelegate(handler);
    return handler;
}

bool ConnectionHandler::shouldAcceptNewConnection(const platform::IpcConnectionPtr& connection) {
    auto peer = connection->peerCredentials();
    if (!peer) {
        SystemLog::write("[DEBUG] shouldAcceptNewConnection codesign validation failed with error: no peer credentials");
        return false;
    }
    auto refuse = [&](const std::string& why) {
        SystemLog::write("[DEBUG] shouldAcceptNewConnection codesign is not valid");
        SystemLog::write("[DEBUG] refused peer uid " + std::to_string(peer->uid) + " gid " + std::to_string(peer->gid) +
                         " pid " + std::to_string(peer->pid) + ": " + why);
        return false;
    };
    if (!policy_.allows(*peer)) return refuse("not root, an allowed user or a member of an allowed group");
    // Root may do all the helper does without it; everyone else must come through the
    // application program, or any program a member runs could drive root.
    if (peer->uid != 0) {
        std::optional<std::string> refusal = "no program check";
        try {
            if (programCheck_) refusal = programCheck_(*peer);
        } catch (const platform::CodeSignValidator::CheckFailed& e) {
            SystemLog::write("[DEBUG] shouldAcceptNewConnection codesign validation failed with error: " +
                             platform::CodeSignValidator::optionalDescription(e.description()));
            return false;
        } catch (const std::exception&) {
            SystemLog::write("[DEBUG] shouldAcceptNewConnection codesign validation failed with error: nil");
            return false;
        }
        if (refusal) return refuse(*refusal);
    }
    setUpConnection(connection);
    addConnection(connection);
    return true;
}

void ConnectionHandler::setUpConnection(const platform::IpcConnectionPtr& connection) {
    SystemLog::write("[DEBUG] setup connection");
    // The caller's kernel credentials go with its connects (accepted links always have them).
    auto session = std::make_shared<CallerSession>(helper_, connection->peerCredentials().value_or(platform::PeerCredentials{
                                                                 0, 65534, 65534, {}}));
    connection->setMessageHandler([session](const std::string& method, const nlohmann::json& params,
                                            const platform::IpcConnection::Reply& reply) {
        if (!OpenVPNHelperServiceConnection::dispatch(*session, method, params, reply)) {
            SystemLog::write("[DEBUG] ignored message " + method);
        }
    });
    std::weak_ptr<ConnectionHandler> weak = weak_from_this();
    std::weak_ptr<platform::IpcConnection> weakConnection = connection;
    connection->setInvalidationHandler([weak, weakConnection] {
        auto self = weak.lock();
        auto c = weakConnection.lock();
        if (self && c) self->removeConnection(c);
    });
    connection->resume();
    SystemLog::write("[DEBUG] resume connection");
    session->prepareConnect();
}

void ConnectionHandler::addConnection(const platform::IpcConnectionPtr& connection) {
    std::weak_ptr<ConnectionHandler> weak = weak_from_this();
    connectionHelperQueue_->async([weak, connection] {
        auto self = weak.lock();
        if (!self) return;
        self->connections_.insert(connection);
        // A newly connected application learns the state of a session that already runs.
        if (auto driver = self->helper_->driver()) {
            AppConnectionProxy(connection).stateChanged(toInt(driver->state()), driver->identifier());
            SystemLog::write("[DEBUG] initial state did change");
        } else {
            SystemLog::write("[DEBUG] helper driver does not exist");
        }
    });
}

void ConnectionHandler::removeConnection(const platform::IpcConnectionPtr& connection) {
    std::weak_ptr<ConnectionHandler> weak = weak_from_this();
    connectionHelperQueue_->async([weak, connection] {
        if (auto self = weak.lock()) self->connections_.erase(connection);
    });
}

std::size_t ConnectionHandler::connectionCount() const {
    std::size_t count = 0;
    connectionHelperQueue_->sync([&] { count = connections_.size(); });
    return count;
}

void ConnectionHandler::broadcast(std::function<void(OpenVPNHelperAppConnection&)> event) {
    std::weak_ptr<ConnectionHandler> weak = weak_from_this();
    connectionHelperQueue_->async([weak, event = std::move(event)] {
        auto self = weak.lock();
        if (!self) return;
        for (const auto& c : self->connections_) {
            AppConnectionProxy proxy(c);
            event(proxy);
        }
    });
}

void ConnectionHandler::stateChanged(std::int64_t state, const std::string& identifier) {
    broadcast([state, identifier](OpenVPNHelperAppConnection& app) { app.stateChanged(state, identifier); });
}

void ConnectionHandler::failedToConnect() {
    broadcast([](OpenVPNHelperAppConnection& app) { app.failedToConnect(); });
}

void ConnectionHandler::dataUsage(std::int64_t bytesIn, std::int64_t bytesOut) {
    broadcast([bytesIn, bytesOut](OpenVPNHelperAppConnection& app) { app.dataUsage(bytesIn, bytesOut); });
}

void ConnectionHandler::assignIp(const std::string& ip, const std::string& identifier) {
    broadcast([ip, identifier](OpenVPNHelperAppConnection& app) { app.assignIp(ip, identifier); });
}

void ConnectionHandler::rawOutput(const std::string& output) {
    broadcast([output](OpenVPNHelperAppConnection& app) { app.rawOutput(output); });
}

} // namespace openvpnhelper
