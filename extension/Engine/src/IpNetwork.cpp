#include "FerrowaveEngine/IpNetwork.h"

#include <charconv>

namespace ferrowave::engine {

std::optional<IpNetwork> IpNetwork::parse(std::string_view text, bool allowBareAddress) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) {
        if (!allowBareAddress) {
            return std::nullopt;
        }
        auto address = IpAddress::parse(text);
        if (!address) {
            return std::nullopt;
        }
        IpNetwork result;
        result.address_ = *address;
        // A bare address becomes a single-host network: /32 for IPv4, /128 for IPv6.
        result.prefixLength_ = address->bitLength();
        return result;
    }
    auto address = IpAddress::parse(text.substr(0, slash));
    const auto lengthText = text.substr(slash + 1);
    // Three characters are enough for the longest prefix, 128.
    if (!address || lengthText.empty() || lengthText.size() > 3) {
        return std::nullopt;
    }
    int length = -1;
    const auto [end, error] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // from_chars stops at the first character it cannot use, so the end check refuses "24x"; it
    // also accepts a minus sign, hence the lower bound.
    if (error != std::errc() || end != lengthText.data() + lengthText.size() || length < 0 ||
        length > address->bitLength()) {
        return std::nullopt;
    }
    IpNetwork result;
    result.address_ = *address;
    result.prefixLength_ = length;
    return result;
}

IpNetwork IpNetwork::network() const {
    IpNetwork result = *this;
    result.address_ = address_.masked(prefixLength_);
    return result;
}

bool IpNetwork::contains(const IpAddress& address) const {
    // Both sides are masked because address_ may still carry host bits.
    return address.family() == address_.family() &&
           address.masked(prefixLength_) == address_.masked(prefixLength_);
}

std::string IpNetwork::toString() const {
    return address_.toString() + "/" + std::to_string(prefixLength_);
}

} // namespace ferrowave::engine
