/*
 * Builds a tunnel range from given values or from JSON and prints it as address, slash and mask
 * length.
 */
#include "ClientAPISDK/TunnelCidr.h"

#include "ClientAPISDK/JSONDecoding.h"

namespace clientapi {

TunnelCidr::TunnelCidr(std::optional<TunnelCidrAddress> address_, std::optional<std::int64_t> maskLength_)
    : address(std::move(address_)), maskLength(maskLength_) {}

TunnelCidr::TunnelCidr(DecodeTag, const nlohmann::json& object)
    : address(decoding::field<TunnelCidrAddress>(object, "address")),
      maskLength(decoding::field<std::int64_t>(object, "mask_length")) {}

std::string TunnelCidr::cidrString() const {
    return (address ? address->addressString() : std::string("<undefined>")) + "/" +
           std::to_string(maskLength.value_or(0));
}

} // namespace clientapi
