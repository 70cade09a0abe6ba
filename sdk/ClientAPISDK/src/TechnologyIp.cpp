/*
 * Builds one address entry of a technology from given values or from JSON, and compares two
 * entries.
 */
#include "ClientAPISDK/TechnologyIp.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

TechnologyIp::TechnologyIp(std::optional<std::int64_t> id_, std::optional<std::string> address_,
                           std::optional<std::int64_t> version_, std::optional<Location> location_,
                           std::optional<std::string> serverKey_, std::optional<std::string> serverLocalIp_,
                           std::optional<std::string> hostname_, std::optional<std::vector<TunnelCidr>> tunnelCidrs_)
    : id(id_), address(std::move(address_)), version(version_), location(std::move(location_)),
      serverKey(std::move(serverKey_)), serverLocalIp(std::move(serverLocalIp_)), hostname(std::move(hostname_)),
      tunnelCidrs(std::move(tunnelCidrs_)) {}

// Two keys differ from their members: serverLocalIp is read from "ferrowave_local_ip" and
// tunnelCidrs from "technology_tunnel_cidrs".
TechnologyIp::TechnologyIp(DecodeTag, const nlohmann::json& object)
    : id(decoding::field<std::int64_t>(object, "id")),
      address(decoding::field<std::string>(object, "address")),
      version(decoding::field<std::int64_t>(object, "version")),
      location(decoding::field<Location>(object, "location")),
      serverKey(decoding::field<std::string>(object, "server_key")),
      serverLocalIp(decoding::field<std::string>(object, "ferrowave_local_ip")),
      hostname(decoding::field<std::string>(object, "hostname")),
      tunnelCidrs(decoding::field<std::vector<TunnelCidr>>(object, "technology_tunnel_cidrs")) {}

bool TechnologyIp::operator==(const TechnologyIp& other) const {
    // When hasTunnelCidrs() is false on both sides the lists count as equal, even if one side has
    // no list and the other holds one. Otherwise both lists must exist and match element by
    // element, in the same order.
    bool cidrsEqual = (!hasTunnelCidrs() && !other.hasTunnelCidrs()) ||
                      (tunnelCidrs && other.tunnelCidrs && *tunnelCidrs == *other.tunnelCidrs);
    // These members compare as optionals: two missing values are equal, while a missing id and an
    // id of 0 are not.
    return cidrsEqual && id == other.id && hostname == other.hostname && version == other.version &&
           location == other.location && serverKey == other.serverKey && serverLocalIp == other.serverLocalIp &&
           address == other.address;
}

} // namespace clientapi
