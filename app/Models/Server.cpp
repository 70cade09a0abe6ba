#include "Models/Server.h"

#include "ClientAPISDK/JSONDecoding.h"
#include "Models/ConnectionTag.h"

namespace velmora {

namespace {

const nlohmann::json& required(const nlohmann::json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end()) throw clientapi::DecodingError(std::string("key not found: ") + key);
    return *found;
}

// "lat" and "lon" are read leniently: anything but a number means no location.
std::optional<double> lenientNumber(const nlohmann::json& json, const char* key) {
    auto found = json.find(key);
    if (found == json.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

} // namespace

Server::Server(int64_t id, int64_t bundleId, std::optional<std::string> hostname, std::string ip,
               std::optional<clientapi::Location> location, clientapi::ServerProtocol serverProtocol,
               std::optional<std::string> serverPublicKey, std::optional<std::string> serverLocalIp,
               std::optional<std::vector<std::string>> tunnelCidrs)
    : id(id),
      bundleId(bundleId),
      hostname(std::move(hostname)),
      ip(std::move(ip)),
      location(std::move(location)),
      serverProtocol(serverProtocol),
      serverPublicKey(std::move(serverPublicKey)),
      serverLocalIp(std::move(serverLocalIp)),
      tunnelCidrs(std::move(tunnelCidrs)) {}

nlohmann::json Server::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    json["id"] = id;
    json["bundleId"] = bundleId;
    if (hostname) json["hostname"] = *hostname;
    json["ip"] = ip;
    if (location && location->latitude) json["lat"] = *location->latitude;
    if (location && location->longitude) json["lon"] = *location->longitude;
    json["serverProtocol"] = clientapi::rawValue(serverProtocol);
    if (serverPublicKey) json["serverPublicKey"] = *serverPublicKey;
    if (serverLocalIp) json["serverLocalIp"] = *serverLocalIp;
    if (tunnelCidrs) json["tunnelCidrs"] = *tunnelCidrs;
    return json;
}

Server Server::fromJSON(const nlohmann::json& json) {
    namespace decoding = clientapi::decoding;
    decoding::requireObject(json);
    int64_t id = decoding::integer(required(json, "id"));
    int64_t bundleId = decoding::integer(required(json, "bundleId"));
    std::string ip = decoding::text(required(json, "ip"));
    auto hostname = decoding::field<std::string>(json, "hostname");

    std::optional<clientapi::Location> location;
    if (auto latitude = lenientNumber(json, "lat")) {
        if (auto longitude = lenientNumber(json, "lon")) location = clientapi::Location(*latitude, *longitude);
    }

    std::string identifier = decoding::text(required(json, "serverProtocol"));
    auto protocol = velmora::serverProtocol(identifier);
    if (!protocol) throw clientapi::DecodingError("data corrupted at key serverProtocol");

    return Server(id, bundleId, std::move(hostname), std::move(ip), std::move(location), *protocol,
                  decoding::field<std::string>(json, "serverPublicKey"),
                  decoding::field<std::string>(json, "serverLocalIp"),
                  decoding::field<std::vector<std::string>>(json, "tunnelCidrs"));
}

std::string Server::connectionTag() const {
    return std::to_string(bundleId) + "|" + clientapi::rawValue(serverProtocol) + "|" + hostname.value_or("");
}

std::string Server::description() const {
    return "(id: " + std::to_string(id) + ", hostname: " + hostname.value_or("nil") +
           ", protocol: " + caseName(serverProtocol) + ")";
}

bool Server::operator==(const Server& other) const {
    return id == other.id && bundleId == other.bundleId && hostname == other.hostname && ip == other.ip &&
           serverProtocol == other.serverProtocol && serverPublicKey == other.serverPublicKey &&
           serverLocalIp == other.serverLocalIp && tunnelCidrs == other.tunnelCidrs;
}

} // namespace velmora
