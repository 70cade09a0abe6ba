#pragma once

#include "ClientAPISDK/Location.h"
#include "ClientAPISDK/ServerProtocol.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One connectable address of one gateway for one tunnel technology.
class Server {
public:
    Server(int64_t id, int64_t bundleId, std::optional<std::string> hostname, std::string ip,
           std::optional<clientapi::Location> location, clientapi::ServerProtocol serverProtocol,
           std::optional<std::string> serverPublicKey = std::nullopt,
           std::optional<std::string> serverLocalIp = std::nullopt,
           std::optional<std::vector<std::string>> tunnelCidrs = std::nullopt);

    int64_t id;                                         // the address entry
    int64_t bundleId;                                   // the gateway
    std::optional<std::string> hostname;
    std::string ip;
    std::optional<clientapi::Location> location;        // for distance ordering only
    clientapi::ServerProtocol serverProtocol;
    std::optional<std::string> serverPublicKey;         // Ferrowave
    std::optional<std::string> serverLocalIp;           // the Mac's address inside a Ferrowave tunnel
    std::optional<std::vector<std::string>> tunnelCidrs;

    // The JSON object kept as the last server: "id", "bundleId", "hostname", "ip", "lat",
    // "lon", "serverProtocol" (technology identifier), "serverPublicKey", "serverLocalIp",
    // "tunnelCidrs"; absent values are left out.
    nlohmann::json toJSON() const;
    // Throws clientapi::DecodingError for a missing or mistyped required key and for a
    // "serverProtocol" that is no technology identifier. An unreadable "lat" or "lon"
    // only drops the location.
    static Server fromJSON(const nlohmann::json& json);

    // The attempt's tag: "<bundleId>|<technology identifier>|<hostname or nothing>".
    std::string connectionTag() const;

    // "(id: 7, hostname: nil, protocol: udp)".
    std::string description() const;

    // Every field but the location.
    bool operator==(const Server& other) const;
};

} // namespace velmora
