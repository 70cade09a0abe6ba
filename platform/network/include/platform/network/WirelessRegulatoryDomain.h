#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The country whose radio rules the wireless link follows, asked of the kernel over nl80211
// (generic netlink). It stands for the Wi-Fi interface's country code.
class WirelessRegulatoryDomain {
public:
    WirelessRegulatoryDomain() = delete;

    // Two upper-case letters; nothing without a wireless device, for the world domain "00",
    // or when the kernel cannot be asked. Waits at most a second.
    static std::optional<std::string> country();

    // The parts read from the kernel's replies, kept apart so recorded replies can be checked.
    // The nl80211 family's number from a CTRL_CMD_GETFAMILY reply.
    static std::optional<std::uint16_t> familyIdFromReply(const std::vector<std::uint8_t>& reply);
    // The country from an NL80211_CMD_GET_REG reply, under the same rules as country().
    static std::optional<std::string> countryFromReply(const std::vector<std::uint8_t>& reply);
};

} // namespace platform
