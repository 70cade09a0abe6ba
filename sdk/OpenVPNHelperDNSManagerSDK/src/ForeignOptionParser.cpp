#include "OpenVPNHelperDNSManagerSDK/ForeignOptionParser.h"

#include "IcuRegex.h"

#include <cstring>

namespace dnsmanager {

namespace {
const IcuRegex& foreignOptionName() {
    static const IcuRegex pattern(R"(\bforeign_option_[\d]*\b)");
    return pattern;
}
} // namespace

Environment environmentFrom(char** envp) {
    Environment environment;
    for (char** entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        const char* text = *entry;
        const char* equals = std::strchr(text, '=');
        if (equals == nullptr) {
            environment.emplace_back(text, std::string());
        } else {
            environment.emplace_back(std::string(text, equals), std::string(equals + 1));
        }
    }
    return environment;
}

std::vector<std::string> ForeignOptionParser::foreignOptionKeys(const Environment& environment) {
    std::vector<std::string> keys;
    for (const auto& [name, value] : environment) {
        if (foreignOptionName().matches(name)) {
            keys.push_back(name);
        }
    }
    return keys;
}

std::vector<std::string> ForeignOptionParser::dnsServers(const Environment& environment) {
    static const IcuRegex pattern(R"(dhcp-option DNS ([\w.]*))");
    static const std::string option = "dhcp-option DNS ";
    std::vector<std::string> servers;
    if (environment.empty()) {
        return servers;
    }
    // Walks the table once, in the order foreignOptionKeys gives the names.
    for (const auto& [key, value] : environment) {
        if (!foreignOptionName().matches(key) || !pattern.matches(value)) {
            continue;
        }
        std::string server = value;
        for (auto at = server.find(option); at != std::string::npos; at = server.find(option, at)) {
            server.erase(at, option.size());
        }
        servers.push_back(std::move(server));
    }
    return servers;
}

} // namespace dnsmanager
