#include "Models/CustomDNSServer.h"

#include "Core/StringHelpers.h"

#include <arpa/inet.h>

namespace velmora {

namespace {
bool isIPAddress(const std::string& text) {
    in6_addr buffer{};
    return inet_pton(AF_INET, text.c_str(), &buffer) == 1 || inet_pton(AF_INET6, text.c_str(), &buffer) == 1;
}
} // namespace

std::vector<std::string> CustomDNSServer::dnsAddresses() const {
    std::vector<std::string> addresses;
    size_t start = 0;
    while (start <= dns.size()) {
        size_t comma = dns.find(',', start);
        if (comma == std::string::npos) comma = dns.size();
        auto piece = trimWithCharacterSet(dns.substr(start, comma - start),
                                          platform::TextHelpers::CharacterSet::whitespacesAndNewlines);
        if (!piece.empty() && isIPAddress(piece)) addresses.push_back(std::move(piece));
        start = comma + 1;
    }
    return addresses;
}

} // namespace velmora
