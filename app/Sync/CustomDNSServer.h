#pragma once

#include <string>
#include <vector>

namespace velmora {

// A DNS setting the organization assigns to one gateway host name.
class CustomDNSServer {
public:
    CustomDNSServer() = default;
    CustomDNSServer(std::string hostname, std::string dns) : hostname(std::move(hostname)), dns(std::move(dns)) {}

    std::string hostname;
    std::string dns;

    // The addresses: dns split at every ",", each part trimmed of blanks and line breaks,
    // empty parts dropped.
    std::vector<std::string> dnsServers() const {
        std::vector<std::string> result;
        size_t start = 0;
        while (start <= dns.size()) {
            size_t end = dns.find(',', start);
            if (end == std::string::npos) end = dns.size();
            auto part = dns.substr(start, end - start);
            const char* blanks = " \t\r\n\v\f";
            auto first = part.find_first_not_of(blanks);
            if (first != std::string::npos) {
                auto last = part.find_last_not_of(blanks);
                result.push_back(part.substr(first, last - first + 1));
            }
            start = end + 1;
        }
        return result;
    }

    friend bool operator==(const CustomDNSServer&, const CustomDNSServer&) = default;
};

} // namespace velmora
