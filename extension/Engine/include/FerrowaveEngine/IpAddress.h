#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowave::engine {

// An IPv4 or IPv6 address in its numeric form (no host names).
class IpAddress {
public:
    enum class Family { v4, v6 };

    static std::optional<IpAddress> parse(std::string_view text);

    Family family() const { return family_; }
    bool isV4() const { return family_ == Family::v4; }
    // 32 or 128.
    int bitLength() const { return isV4() ? 32 : 128; }
    const std::array<unsigned char, 16>& bytes() const { return bytes_; }
    std::string toString() const;
    // The address with every bit after the first prefixLength bits cleared.
    IpAddress masked(int prefixLength) const;

    bool operator==(const IpAddress& other) const = default;

private:
    Family family_ = Family::v4;
    std::array<unsigned char, 16> bytes_{};
};

} // namespace ferrowave::engine
