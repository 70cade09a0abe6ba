#include "OpenVPNHelperSDK/HelperServiceProxy.h"

#include "OpenVPNHelperSDK/OpenVPNHelperServiceConnection.h"

namespace openvpnhelper {

using Service = OpenVPNHelperServiceConnection;

void HelperServiceProxy::state(std::function<void(std::int64_t)> reply) {
    connection_->sendWithReply(Service::stateMethod, nlohmann::json::object(), [reply = std::move(reply)](const nlohmann::json& p) {
        auto it = p.find("state");
        if (it != p.end() && it->is_number_integer()) reply(it->get<std::int64_t>());
    });
}

void HelperServiceProxy::connectionIdentifier(std::function<void(std::string)> reply) {
    connection_->sendWithReply(Service::connectionIdentifierMethod, nlohmann::json::object(),
                               [reply = std::move(reply)](const nlohmann::json& p) {
                                   auto it = p.find("identifier");
                                   if (it != p.end() && it->is_string()) reply(it->get<std::string>());
                               });
}

void HelperServiceProxy::connectionConnectedDate(std::function<void(std::optional<platform::WallTime>)> reply) {
    connection_->sendWithReply(Service::connectedDateMethod, nlohmann::json::object(), [reply = std::move(reply)](const nlohmann::json& p) {
        auto it = p.find("date");
        if (it != p.end() && it->is_number()) {
            reply(platform::fromSecondsSince1970(it->get<double>()));
        } else {
            reply(std::nullopt);
        }
    });
}

void HelperServiceProxy::helperVersion(std::function<void(std::string)> reply) {
    connection_->sendWithReply(Service::helperVersionMethod, nlohmann::json::object(), [reply = std::move(reply)](const nlohmann::json& p) {
        auto it = p.find("version");
        reply(it != p.end() && it->is_string() ? it->get<std::string>() : std::string());
    });
}

void HelperServiceProxy::connect(const std::string& identifier, const std::string& resourcesPath, const std::string& configPath,
                                 const std::vector<std::string>& dns, const std::string& username,
                                 const std::optional<std::string>& password, std::function<void(HelperErrorInfo)> reply,
                                 const std::optional<std::string>& configText) {
    nlohmann::json p = {{"identifier", identifier}, {"resourcesPath", resourcesPath}, {"configPath", configPath},
                        {"dns", dns},               {"username", username}};
    p["password"] = password ? nlohmann::json(*password) : nlohmann::json(nullptr);
    if (configText) p["config"] = *configText;
    connection_->sendWithReply(Service::connectMethod, p, [reply = std::move(reply)](const nlohmann::json& r) {
        auto it = r.find("error");
        auto error = it == r.end() ? std::nullopt : HelperErrorInfo::fromJson(*it);
        reply(error.value_or(HelperErrorInfo{"generic", 0, "Unknown error"}));
    });
}

void HelperServiceProxy::disconnect() { connection_->send(Service::disconnectMethod, nlohmann::json::object()); }

} // namespace openvpnhelper
