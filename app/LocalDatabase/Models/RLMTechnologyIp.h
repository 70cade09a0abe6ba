#pragma once

#include "ClientAPISDK/TechnologyIp.h"
#include "LocalDatabase/Models/RLMLocation.h"
#include "LocalDatabase/Models/RLMTunnelCidr.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class RLMTechnologyIp {
public:
    static constexpr const char* className = "RLMTechnologyIp";

    RLMTechnologyIp() = default;

    int64_t id = 0;
    std::string address;
    int64_t version = 0;
    std::optional<RLMLocation> location;
    std::optional<std::string> serverKey;
    std::optional<std::string> serverLocalIp;
    std::optional<std::string> hostname;
    std::vector<RLMTunnelCidr> tunnelCidrs;

    // The tunnel CIDR list is always present (possibly empty).
    clientapi::TechnologyIp toModel() const&;
    // Moves the stored texts into the model.
    clientapi::TechnologyIp toModel() &&;
};

} // namespace velmora
