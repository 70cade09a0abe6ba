#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dnsmanager {

// A process environment as name/value pairs, in the order of the environment table.
using Environment = std::vector<std::pair<std::string, std::string>>;

Environment environmentFrom(char** envp);

// Reads DNS servers out of the "foreign_option_N" variables that openvpn sets for its
// scripts from the options the server pushed ("dhcp-option DNS 10.8.0.1").
class ForeignOptionParser {
public:
    // The names in which "\bforeign_option_[\d]*\b" matches, in the environment's order.
    static std::vector<std::string> foreignOptionKeys(const Environment& environment);
    // For each of those whose value contains "dhcp-option DNS ", the value with every such
    // occurrence removed, in the same order.
    static std::vector<std::string> dnsServers(const Environment& environment);
};

} // namespace dnsmanager
