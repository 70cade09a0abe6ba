#pragma once

#include "FerrowaveEngine/IpAddress.h"

#include <optional>
#include <string>
#include <string_view>

namespace ferrowave::engine {

// An address with a prefix length ("10.6.12.2/32", "10.0.0.0/8", "::/0").
class IpNetwork {
public:
    // "address/length"; with allowBareAddress a lone address means its full length.
    static std::optional<IpNetwork> parse(std::string_view text, bool allowBareAddress = false);

    const IpAddress& address() const { return address_; }
    int prefixLength() const { return prefixLength_; }
    // The same network with the host bits cleared, as a route wants it.
    IpNetwork network() const;
    bool contains(const IpAddress& address) const;
    bool isDefaultRoute() const { return prefixLength_ == 0; }
    std::string toString() const;

    bool operator==(const IpNetwork& other) const = default;

private:
    IpAddress address_;
    int prefixLength_ = 0;
};

} // namespace ferrowave::engine
