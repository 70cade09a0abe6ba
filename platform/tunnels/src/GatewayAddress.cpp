/*
 * Judges by form alone, without resolving anything, whether a text can name a single gateway: it
 * is tried as IPv4, then as IPv6, and what parses as neither must pass as a host name.
 */
#include "platform/tunnels/GatewayAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace platform {

namespace {
bool oneIPv4(const in_addr& address) {
    const std::uint32_t a = ntohl(address.s_addr);
    if (a == 0) return false;                       // 0.0.0.0: any
    if ((a >> 28) == 0xE) return false;              // 224.0.0.0/4: multicast
    if (a == 0xFFFFFFFFu) return false;              // limited broadcast
    if ((a >> 24) == 0) return false;                // 0.0.0.0/8: "this network"
    return true;
}

bool oneIPv6(const in6_addr& address) {
    if (IN6_IS_ADDR_UNSPECIFIED(&address)) return false;
    if (IN6_IS_ADDR_MULTICAST(&address)) return false;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        std::memcpy(&v4.s_addr, address.s6_addr + 12, 4);
        return oneIPv4(v4);
    }
    return true;
}

bool hostName(const std::string& text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t start = 0;
    bool lastHasLetter = false;
    // "<=" allows a pass at the very end: "example.com." gets there with start 12 and an empty
    // label.
    while (start <= text.size()) {
        std::size_t end = text.find('.', start);
        if (end == std::string::npos) end = text.size();
        const std::string label = text.substr(start, end - start);
        // One trailing dot (a fully qualified name) ends the name; any other empty label does not pass.
        if (label.empty()) return end == text.size() && start == text.size() && start > 0 && lastHasLetter;
        if (label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        lastHasLetter = false;
        for (unsigned char c : label) {
            const bool digit = c >= '0' && c <= '9';
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!digit && !letter && c != '-' && c != '_') return false;
            if (letter) lastHasLetter = true;
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return lastHasLetter;
}
} // namespace

bool GatewayAddress::namesOneGateway(const std::string& text) {
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return oneIPv4(v4);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return oneIPv6(v6);
    return hostName(text);
}

} // namespace platform
