#include "OpenVPNHelperSDK/OpenVPNHelperServiceConnection.h"

namespace openvpnhelper {

namespace {
bool stringField(const nlohmann::json& p, const char* key, std::string& out) {
    auto it = p.find(key);
    if (it == p.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}
} // namespace

bool OpenVPNHelperServiceConnection::dispatch(OpenVPNHelperServiceConnection& target, const std::string& method,
                                              const nlohmann::json& params, const platform::IpcConnection::Reply& reply) {
    if (method == stateMethod) {
        if (reply) reply({{"state", target.state()}});
        return true;
    }
    if (method == connectionIdentifierMethod) {
        if (reply) reply({{"identifier", target.connectionIdentifier()}});
        return true;
    }
    if (method == connectedDateMethod) {
        target.connectionConnectedDate([reply](std::optional<platform::WallTime> date) {
            if (!reply) return;
            nlohmann::json p = nlohmann::json::object();
            p["date"] = date ? nlohmann::json(platform::toSecondsSince1970(*date)) : nlohmann::json(nullptr);
            reply(p);
        });
        return true;
    }
    if (method == helperVersionMethod) {
        target.helperVersion([reply](std::string version) {
            if (reply) reply({{"version", version}});
        });
        return true;
    }
    if (method == connectMethod) {
        std::string identifier, resourcesPath, configPath, username;
        if (!stringField(params, "identifier", identifier) || !stringField(params, "resourcesPath", resourcesPath) ||
            !stringField(params, "configPath", configPath) || !stringField(params, "username", username)) {
            return false;
        }
        std::vector<std::string> dns;
        if (auto it = params.find("dns"); it != params.end()) {
            if (!it->is_array()) return false;
            for (const auto& d : *it) {
                if (!d.is_string()) return false;
                dns.push_back(d.get<std::string>());
            }
        }
        std::optional<std::string> password;
        if (auto it = params.find("password"); it != params.end() && !it->is_null()) {
            if (!it->is_string()) return false;
            password = it->get<std::string>();
        }
        std::optional<std::string> configText;
        if (auto it = params.find("config"); it != params.end() && !it->is_null()) {
            if (!it->is_string()) return false;
            configText = it->get<std::string>();
        }
        target.connect(identifier, resourcesPath, configPath, configText, dns, username, password, [reply](HelperErrorInfo error) {
            if (reply) reply({{"error", error.toJson()}});
        });
        return true;
    }
    if (method == disconnectMethod) {
        target.disconnect();
        return true;
    }
    return false;
}

} // namespace openvpnhelper
