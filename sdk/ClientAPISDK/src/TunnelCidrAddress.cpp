/*
 * Builds an address from four separate numbers, given directly or read from the JSON keys "byte_1"
 * to "byte_4", and joins them into dotted text.
 */
#include "ClientAPISDK/TunnelCidrAddress.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

TunnelCidrAddress::TunnelCidrAddress(std::optional<std::int64_t> byte1_, std::optional<std::int64_t> byte2_,
                                     std::optional<std::int64_t> byte3_, std::optional<std::int64_t> byte4_)
    : byte1(byte1_), byte2(byte2_), byte3(byte3_), byte4(byte4_) {}

TunnelCidrAddress::TunnelCidrAddress(DecodeTag, const nlohmann::json& object)
    : byte1(decoding::field<std::int64_t>(object, "byte_1")),
      byte2(decoding::field<std::int64_t>(object, "byte_2")),
      byte3(decoding::field<std::int64_t>(object, "byte_3")),
      byte4(decoding::field<std::int64_t>(object, "byte_4")) {}

std::string TunnelCidrAddress::addressString() const {
    return std::to_string(byte1.value_or(0)) + "." + std::to_string(byte2.value_or(0)) + "." +
           std::to_string(byte3.value_or(0)) + "." + std::to_string(byte4.value_or(0));
}

} // namespace clientapi
