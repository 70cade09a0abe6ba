#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace alwayson {

// One address the kill switch lets through: an IPv4 or IPv6 address with an optional
// prefix length, nothing else. Callers are not trusted, so every text is checked here
// before it may reach a file or the firewall.
class AllowedAddress {
public:
    enum class Family { ipv4, ipv6 };

    // Ranges wider than these cover (nearly) everything and are refused.
    static constexpr int shortestPrefix4 = 8;
    static constexpr int shortestPrefix6 = 16;

    // None for anything but "a.b.c.d", "a.b.c.d/n" (8 ≤ n ≤ 32), an IPv6 address or one
    // with "/n" (16 ≤ n ≤ 128, and n ≥ 104 in the IPv4-mapped range ::ffff:0:0/96); no
    // blanks, zones or other characters.
    static std::optional<AllowedAddress> parse(const std::string& text);
    // True when every text parses.
    static bool allValid(const std::vector<std::string>& texts);

    // The caller's text, unchanged (the rules file carries it as given).
    const std::string& text() const { return text_; }
    Family family() const { return family_; }
    // The network in the firewall's form: host bits cleared, canonical spelling,
    // "/n" only when the prefix is shorter than the address.
    const std::string& network() const { return network_; }
    // Whether the network holds the address (4 or 16 bytes, network order, by family).
    bool contains(Family family, const unsigned char* address) const;
    // Whether every address of the other network is in this one.
    bool covers(const AllowedAddress& other) const;

private:
    std::string text_;
    Family family_ = Family::ipv4;
    std::string network_;
    std::array<unsigned char, 16> bytes_{};  // the network, host bits cleared
    int prefix_ = 0;
};

} // namespace alwayson
