#include "AlwaysOnVPNHelper/AllowedAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace alwayson {

namespace {
std::optional<int> prefixLength(const std::string& digits, int max) {
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    int n = std::stoi(digits);
    if (n > max) return std::nullopt;
    return n;
}

void clearHostBits(unsigned char* bytes, int length, int prefix) {
    for (int bit = prefix; bit < length * 8; ++bit) bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
}
} // namespace

std::optional<AllowedAddress> AllowedAddress::parse(const std::string& text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    // Only the characters of the two address forms; inet_pton alone would accept
    // nothing else either, but this keeps the rule readable at a glance.
    if (!std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' || c == ':' ||
                   c == '/';
        }))
        return std::nullopt;
    auto slash = text.find('/');
    std::string address = text.substr(0, slash);
    std::optional<std::string> prefixText;
    if (slash != std::string::npos) prefixText = text.substr(slash + 1);

    AllowedAddress result;
    result.text_ = text;
    std::array<unsigned char, 16> bytes{};
    char rendered[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, address.c_str(), bytes.data()) == 1) {
        result.family_ = Family::ipv4;
        int prefix = 32;
        if (prefixText) {
            auto p = prefixLength(*prefixText, 32);
            if (!p) return std::nullopt;
            prefix = *p;
        }
        // A range this wide is the kill switch turned off while its status says on.
        if (prefix < shortestPrefix4) return std::nullopt;
        clearHostBits(bytes.data(), 4, prefix);
        std::copy(bytes.begin(), bytes.begin() + 4, result.bytes_.begin());
        result.prefix_ = prefix;
        ::inet_ntop(AF_INET, bytes.data(), rendered, sizeof rendered);
        result.network_ = rendered;
        if (prefix < 32) result.network_ += "/" + std::to_string(prefix);
        return result;
    }
    if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1) {
        result.family_ = Family::ipv6;
        int prefix = 128;
        if (prefixText) {
            auto p = prefixLength(*prefixText, 128);
            if (!p) return std::nullopt;
            prefix = *p;
        }
        // The IPv4-mapped range carries IPv4 traffic of dual-stack sockets: its forms of
        // the wide IPv4 ranges are as wide.
        static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        bool isMapped = std::memcmp(bytes.data(), mapped, sizeof mapped) == 0;
        if (prefix < shortestPrefix6 || (isMapped && prefix < 96 + shortestPrefix4)) return std::nullopt;
        clearHostBits(bytes.data(), 16, prefix);
        result.bytes_ = bytes;
        result.prefix_ = prefix;
        ::inet_ntop(AF_INET6, bytes.data(), rendered, sizeof rendered);
        result.network_ = rendered;
        if (prefix < 128) result.network_ += "/" + std::to_string(prefix);
        return result;
    }
    return std::nullopt;
}

bool AllowedAddress::contains(Family family, const unsigned char* address) const {
    if (family != family_) return false;
    for (int bit = 0; bit < prefix_; ++bit) {
        unsigned mask = 0x80u >> (bit % 8);
        if ((address[bit / 8] & mask) != (bytes_[static_cast<std::size_t>(bit / 8)] & mask)) return false;
    }
    return true;
}

bool AllowedAddress::covers(const AllowedAddress& other) const {
    return prefix_ <= other.prefix_ && contains(other.family_, other.bytes_.data());
}

bool AllowedAddress::allValid(const std::vector<std::string>& texts) {
    return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return parse(t).has_value(); });
}

} // namespace alwayson
