#include "OpenVPNHelperDNSManagerSDK/ForeignOptionParser.h"

#include <cstring>
#include <string_view>

namespace dnsmanager {

namespace {
// A word character as a regular expression's \w sees it; any byte of a multi-byte UTF-8
// sequence counts as one, as the letters such sequences mostly are.
bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// "foreign_option_" and its digits as a whole word somewhere in the name (\bforeign_option_\d*\b).
// Parsed by hand: the tool runs on every connect, and a regular-expression library alone
// would cost more to load than the tool's whole work.
bool isForeignOptionName(std::string_view name) {
    static constexpr std::string_view prefix = "foreign_option_";
    for (auto at = name.find(prefix); at != std::string_view::npos; at = name.find(prefix, at + 1)) {
        if (at > 0 && isWordByte(static_cast<unsigned char>(name[at - 1]))) continue;
        auto end = at + prefix.size();
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        if (end == name.size() || !isWordByte(static_cast<unsigned char>(name[end]))) return true;
    }
    return false;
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
        if (isForeignOptionName(name)) {
            keys.push_back(name);
        }
    }
    return keys;
}

std::vector<std::string> ForeignOptionParser::dnsServers(const Environment& environment) {
    static const std::string option = "dhcp-option DNS ";
    std::vector<std::string> servers;
    if (environment.empty()) {
        return servers;
    }
    // Walks the table once, in the order foreignOptionKeys gives the names.
    for (const auto& [key, value] : environment) {
        // The option may stand anywhere in the value; every occurrence of it is cut out below.
        if (!isForeignOptionName(key) || value.find(option) == std::string::npos) {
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
