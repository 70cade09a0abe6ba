#pragma once

#include "ClientAPISDK/TunnelCidrAddress.h"

#include <cstdint>
#include <optional>

namespace velmora {

class RLMTunnelCidrAddress {
public:
    static constexpr const char* className = "RLMTunnelCidrAddress";

    RLMTunnelCidrAddress() = default;
    explicit RLMTunnelCidrAddress(const clientapi::TunnelCidrAddress& address)
        : byte1(address.byte1), byte2(address.byte2), byte3(address.byte3), byte4(address.byte4) {}

    std::optional<int64_t> byte1;
    std::optional<int64_t> byte2;
    std::optional<int64_t> byte3;
    std::optional<int64_t> byte4;

    clientapi::TunnelCidrAddress toModel() const { return clientapi::TunnelCidrAddress(byte1, byte2, byte3, byte4); }
};

} // namespace velmora
