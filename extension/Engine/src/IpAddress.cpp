/*
 * Converts IPv4 and IPv6 addresses between text and raw bytes, and clears host bits for network
 * comparisons. Both families share one byte array, and the family says how to read it.
 */
#include "FerrowaveEngine/IpAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace ferrowave::engine {

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) {
        return std::nullopt;
    }
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    IpAddress address;
    if (inet_pton(AF_INET, copy.c_str(), address.bytes_.data()) == 1) {
        address.family_ = Family::v4;
        return address;
    }
    if (inet_pton(AF_INET6, copy.c_str(), address.bytes_.data()) == 1) {
        address.family_ = Family::v6;
        return address;
    }
    return std::nullopt;
}

std::string IpAddress::toString() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(isV4() ? AF_INET : AF_INET6, bytes_.data(), text, sizeof text);
    return text;
}

IpAddress IpAddress::masked(int prefixLength) const {
    IpAddress result = *this;
    const int bytes = bitLength() / 8;
    for (int i = 0; i < bytes; ++i) {
        const int keep = prefixLength - i * 8;
        if (keep <= 0) {
            result.bytes_[static_cast<size_t>(i)] = 0;
        } else if (keep < 8) {
            result.bytes_[static_cast<size_t>(i)] &= static_cast<unsigned char>(0xff << (8 - keep));
        }
    }
    return result;
}

} // namespace ferrowave::engine
