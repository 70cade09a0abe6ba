#include "AlwaysOnVPNHelper/ConnectionHandler.h"

#include "AlwaysOnVPNHelper/HelperConnectionWire.h"
#include "AlwaysOnVPNHelper/HelperLog.h"

#include "platform/system/CodeSignValidator.h"
#include "platform/base/Crypto.h"

namespace alwayson {

std::shared_ptr<ConnectionHandler> ConnectionHandler::make(std::shared_ptr<Helper> helper, CallerCheck check,
                                                           ProgramCheck programCheck) {
    auto handler = std::shared_ptr<ConnectionHandler>(
        new ConnectionHandler(std::move(helper), std::move(check), std::move(programCheck)));
    std::weak_ptr<ConnectionHandler> weak = handler;
    handler->helper_->setStatusPusher([weak](const nlohmann::json& status) {
        if (auto self = weak.lock()) self->push(status);
    });
    handler->helper_->setApplicationsConnected(false);
    return handler;
}

bool ConnectionHandler::shouldAcceptNewConnection(const platform::IpcConnectionPtr& connection) {
    auto peer = connection->peerCredentials();
    if (!peer) {
        HelperLog::write("[ConnectionHandler] shouldAcceptNewConnection codesign validation failed with error: "
                         "Optional(\"no peer credentials\")");
        return false;
    }
    std::optional<std::string> refusal = "no program check";
    try {
        if (programCheck_) refusal = programCheck_(*peer);
    } catch (const platform::CodeSignValidator::CheckFailed& e) {
        HelperLog::write("[ConnectionHandler] shouldAcceptNewConnection codesign validation failed with error: " +
                         platform::CodeSignValidator::optionalDescription(e.description()));
        return false;
    } catch (const std::exception&) {
        // Not an error the validator describes: no description to give.
        HelperLog::write("[ConnectionHandler] shouldAcceptNewConnection codesign validation failed with error: nil");
        return false;
    }
    if (refusal) {
        HelperLog::write("[ConnectionHandler] shouldAcceptNewConnection codesign is not valid");
        HelperLog::write("[ConnectionHandler] refused uid " + std::to_string(peer->uid) + " pid " + std::to_string(peer->pid) +
                         ": " + *refusal);
        return false;
    }
    if (!check_(*peer)) {
        HelperLog::write("[ConnectionHandler] shouldAcceptNewConnection codesign is not valid");
        HelperLog::write("[ConnectionHandler] refused uid " + std::to_string(peer->uid) + " pid " + std::to_string(peer->pid) +
                         ": not root and not in an allowed group");
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        if (connections_.size() >= maximumConnections) {
            HelperLog::write("[ConnectionHandler] refused uid " + std::to_string(peer->uid) + ": too many connections");
            return false;
        }
        connections_.insert(connection);
        // Under the lock, so the helper hears the changes in the order they happened.
        if (connections_.size() == 1) helper_->setApplicationsConnected(true);
    }
    setupConnection(connection);
    return true;
}

void ConnectionHandler::setupConnection(const platform::IpcConnectionPtr& connection) {
    HelperLog::write("[ConnectionHandler] setup connection");
    std::weak_ptr<Helper> helper = helper_;
    connection->setMessageHandler([helper](const std::string& method, const nlohmann::json& params,
                                           const platform::IpcConnection::Reply& reply) {
        auto h = helper.lock();
        if (!h) return;
        if (dispatch(*h, method, params, reply)) return;
        HelperLog::write("[ConnectionHandler] ignored message " + method);
        if (reply) reply(nlohmann::json::object());
    });
    std::weak_ptr<ConnectionHandler> weak = weak_from_this();
    std::weak_ptr<platform::IpcConnection> weakConnection = connection;
    connection->setInvalidationHandler([weak, weakConnection] {
        HelperLog::write("[ConnectionHandler] Connection invalidated");
        auto self = weak.lock();
        auto c = weakConnection.lock();
        if (self && c) self->removeConnection(c);
    });
    connection->setInterruptionHandler([weak, weakConnection] {
        HelperLog::write("[ConnectionHandler] Connection interrupted");
        auto self = weak.lock();
        auto c = weakConnection.lock();
        if (self && c) self->removeConnection(c);
    });
    connection->resume();
    HelperLog::write("[ConnectionHandler] resume connection");
}

void ConnectionHandler::removeConnection(const platform::IpcConnectionPtr& connection) {
    std::lock_guard lock(mutex_);
    if (connections_.erase(connection) != 0 && connections_.empty()) helper_->setApplicationsConnected(false);
}

std::size_t ConnectionHandler::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void ConnectionHandler::invalidateAll() {
    std::set<platform::IpcConnectionPtr> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(connections_);
        if (!all.empty()) helper_->setApplicationsConnected(false);
    }
    for (const auto& c : all) c->invalidate();
}

void ConnectionHandler::push(const nlohmann::json& status) {
    std::vector<platform::IpcConnectionPtr> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot.assign(connections_.begin(), connections_.end());
    }
    for (const auto& c : snapshot) c->send(wire::killSwitchStatusUpdated, {{"status", status}});
}

bool ConnectionHandler::dispatch(Helper& helper, const std::string& method, const nlohmann::json& params,
                                 const platform::IpcConnection::Reply& reply) {
    if (!reply) return false;  // every helper method is a request
    auto success = [reply](bool ok) { reply({{"success", ok}}); };
    auto refuse = [&](const std::string& why) {
        HelperLog::write("[ConnectionHandler] refused " + method + ": " + why);
        success(false);
    };
    if (method == wire::helperVersion) {
        helper.helperVersion([reply](std::string version) { reply({{"version", std::move(version)}}); });
    } else if (method == wire::setKillSwitchState) {
        auto it = params.find("isEnabled");
        if (it == params.end() || !it->is_boolean()) {
            refuse("isEnabled is not a boolean");
            return true;
        }
        helper.setKillSwitchState(it->get<bool>(), success);
    } else if (method == wire::updateKillSwitchAllowed) {
        auto it = params.find("ips");
        if (it == params.end() || !it->is_array() || it->size() > wire::maximumAllowedIps) {
            refuse("ips is not a list of at most " + std::to_string(wire::maximumAllowedIps) + " texts");
            return true;
        }
        std::vector<std::string> ips;
        for (const auto& ip : *it) {
            if (!ip.is_string()) {
                refuse("an entry of ips is not a text");
                return true;
            }
            ips.push_back(ip.get<std::string>());
        }
        helper.updateKillSwitchAllowed(std::move(ips), success);
    } else if (method == wire::pauseKillSwitch) {
        auto it = params.find("interval");
        if (it == params.end() || !it->is_number()) {
            refuse("interval is not a number");
            return true;
        }
        helper.pauseKillSwitch(it->get<double>(), success);
    } else if (method == wire::unpauseKillSwitch) {
        helper.unpauseKillSwitch(success);
    } else if (method == wire::getKillSwitchStatus) {
        helper.getKillSwitchStatus([reply](nlohmann::json status) { reply({{"status", std::move(status)}}); });
    } else if (method == wire::getPredefinedConfigurationData) {
        helper.getPredefinedConfigurationData([reply](std::optional<std::string> data) {
            if (data) reply({{"data", platform::Crypto::base64Encode(std::string_view(*data))}});
            else reply({{"data", nullptr}});
        });
    } else {
        return false;
    }
    return true;
}

} // namespace alwayson
