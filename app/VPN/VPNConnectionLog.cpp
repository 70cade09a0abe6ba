#include "VPN/VPNConnectionLog.h"

#include "Models/ConnectionTag.h"
#include "Core/Logger/VPNWrapper.h"

namespace velmora {

VPNConnectionLog::VPNConnectionLog(std::shared_ptr<platform::UserDefaults> defaults,
                                   std::shared_ptr<SSIDProviderProtocol> ssidProvider)
    : defaults(std::move(defaults)), ssidProvider(std::move(ssidProvider)) {}

std::optional<Server> VPNConnectionLog::lastServer() const {
    auto data = defaults->data(lastServerKey);
    if (!data) return std::nullopt;
    auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (json.is_discarded() || json.is_null()) return std::nullopt;
    try {
        return Server::fromJSON(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void VPNConnectionLog::setLastServer(const std::optional<Server>& server) {
    nlohmann::json json = server ? server->toJSON() : nlohmann::json(nullptr);
    std::string text;
    try {
        text = json.dump();
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot be encoded: the key goes, as with a failed encoding.
        defaults->remove(lastServerKey);
        return;
    }
    defaults->set(lastServerKey, platform::Data(text.begin(), text.end()));
}

VPNConnectionLog::SSIDLog VPNConnectionLog::ssidLog() const {
    auto stored = defaults->dictionary(ssidLogKey);
    if (!stored || !stored->is_object()) return {};
    SSIDLog log;
    for (const auto& [name, list] : stored->items()) {
        if (!list.is_array()) return {};
        auto& protocols = log[name];
        for (const auto& identifier : list) {
            if (!identifier.is_string()) return {};
            if (auto protocol = serverProtocol(identifier.get<std::string>())) protocols.push_back(*protocol);
        }
    }
    return log;
}

void VPNConnectionLog::recordSuccessfulConnection(const std::optional<Server>& server) {
    if (!server) return;
    auto ssid = ssidProvider ? ssidProvider->currentSSID() : std::nullopt;
    if (!ssid) return;
    auto log = ssidLog();
    auto& entries = log[*ssid];
    while (entries.size() >= maximumEntries) entries.erase(entries.begin());
    entries.push_back(server->serverProtocol);

    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [name, protocols] : log) {
        auto list = nlohmann::json::array();
        for (auto protocol : protocols) list.push_back(clientapi::rawValue(protocol));
        stored[name] = std::move(list);
    }
    defaults->setObject(ssidLogKey, std::move(stored));
    setLastServer(server);
}

void VPNConnectionLog::migrateIfNeeded() {
    VPNWrapper::info("[VPNConnectionLog] Will perform log migration if needed.");
    const int64_t version = defaults->integer(ssidLogVersionKey).value_or(0);
    if (version > 1) {
        VPNWrapper::info("[VPNConnectionLog] Log version is already up to date. Skipping migration.");
        return;
    }
    defaults->remove(ssidLogKey);
    defaults->set(ssidLogVersionKey, currentVersion);
    VPNWrapper::info("[VPNConnectionLog] Successfully migrated log to v" + std::to_string(currentVersion) + ".");
}

} // namespace velmora
