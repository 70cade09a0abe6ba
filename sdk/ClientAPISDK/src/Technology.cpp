/*
 * Builds a technology with its list of addresses from given values or from JSON, and answers
 * whether tunnel ranges exist by asking the addresses one after another.
 */
#include "ClientAPISDK/Technology.h"

#include "ClientAPISDK/JSONDecoding.h"

#include <algorithm>

namespace clientapi {

Technology::Technology(std::optional<std::string> identifier_, std::optional<std::string> hostname_,
                       std::optional<std::vector<TechnologyIp>> ips_)
    : identifier(std::move(identifier_)), hostname(std::move(hostname_)), ips(std::move(ips_)) {}

Technology::Technology(DecodeTag, const nlohmann::json& object)
    : identifier(decoding::field<std::string>(object, "identifier")),
      hostname(decoding::field<std::string>(object, "hostname")),
      ips(decoding::field<std::vector<TechnologyIp>>(object, "ips")) {}

// A missing list and an empty one both give false. The search stops at the first address that has
// ranges.
bool Technology::hasTunnelCidrs() const {
    if (!ips) return false;
    return std::any_of(ips->begin(), ips->end(), [](const TechnologyIp& ip) { return ip.hasTunnelCidrs(); });
}

} // namespace clientapi
