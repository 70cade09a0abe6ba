#pragma once

#include "ClientAPISDK/TunnelCidr.h"
#include "LocalDatabase/Models/RLMTunnelCidrAddress.h"

#include <cstdint>
#include <optional>

namespace velmora {

class RLMTunnelCidr {
public:
    static constexpr const char* className = "RLMTunnelCidr";

    RLMTunnelCidr() = default;
    explicit RLMTunnelCidr(const clientapi::TunnelCidr& cidr) : maskLength(cidr.maskLength) {
        if (cidr.address) address.emplace(*cidr.address);
    }

    std::optional<RLMTunnelCidrAddress> address;
    std::optional<int64_t> maskLength;

    clientapi::TunnelCidr toModel() const {
        std::optional<clientapi::TunnelCidrAddress> model;
        if (address) model = address->toModel();
        return clientapi::TunnelCidr(model, maskLength);
    }
};

} // namespace velmora
