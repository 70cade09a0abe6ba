#pragma once

#include "ClientAPISDK/TechnologyIp.h"

#include "ClientAPISDK/JSONObject.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace clientapi {

// One tunnel technology of a bundle with its servers.
class Technology {
public:
    using IPType = TechnologyIp;

    std::optional<std::string> identifier;              // "identifier": a ServerProtocol raw value
    std::optional<std::string> hostname;                // "hostname"
    std::optional<std::vector<TechnologyIp>> ips;       // "ips"

    Technology(std::optional<std::string> identifier = std::nullopt, std::optional<std::string> hostname = std::nullopt,
               std::optional<std::vector<TechnologyIp>> ips = std::nullopt);
    // Absent and null members leave a field absent; a wrong type throws DecodingError.
    template <JSONValue J>
    explicit Technology(const J& object) : Technology(DecodeTag{}, object) {}

    // True when one of the IP entries has a present, non-empty tunnel CIDR list.
    bool hasTunnelCidrs() const;

    // An absent list differs from an empty one here.
    bool operator==(const Technology&) const = default;

private:
    Technology(DecodeTag, const nlohmann::json& object);
};

} // namespace clientapi
