#include "Models/ConnectionTag.h"

#include <charconv>
#include <vector>

namespace velmora {

namespace {

// Decimal digits with one optional leading sign; anything else, or overflow, is nothing.
std::optional<int64_t> readInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes a leading "-" but not a "+"; after a "+" only digits may follow.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
    }
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

} // namespace

std::optional<clientapi::ServerProtocol> serverProtocol(const std::string& technologyIdentifier) {
    return clientapi::serverProtocolFromRawValue(technologyIdentifier);
}

const char* caseName(clientapi::ServerProtocol protocol) {
    using clientapi::ServerProtocol;
    switch (protocol) {
    case ServerProtocol::ikev2: return "ikev2";
    case ServerProtocol::tcp: return "tcp";
    case ServerProtocol::udp: return "udp";
    case ServerProtocol::ferrowave: return "ferrowave";
    case ServerProtocol::proxy: return "proxy";
    case ServerProtocol::proxyThreatBlock: return "proxyThreatBlock";
    }
    return "unknown";
}

ConnectionTag parseConnectionTag(const std::optional<std::string>& tag) {
    if (!tag || tag->empty()) return {};
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t bar = tag->find('|', start);
        parts.push_back(tag->substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    ConnectionTag result;
    result.bundleId = readInteger(parts[0]);
    if (parts.size() >= 2) result.serverProtocol = serverProtocol(parts[1]);
    if (parts.size() >= 3) result.hostname = parts[2];
    return result;
}

} // namespace velmora
