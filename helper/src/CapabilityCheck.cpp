#include "CapabilityCheck.h"

#include <linux/capability.h>

#include <fstream>

namespace openvpnhelper {

const std::vector<CapabilityCheck::Need>& CapabilityCheck::needed() {
    static const std::vector<Need> list = {
        {CAP_NET_ADMIN, "CAP_NET_ADMIN", "OpenVPN cannot create the tunnel device or set its address and routes"},
        {CAP_SETUID, "CAP_SETUID", "a caller's configuration cannot be read with the caller's rights"},
        {CAP_SETGID, "CAP_SETGID", "a caller's configuration cannot be read with the caller's groups"},
        // The reader of a caller's file runs as the caller; ending it when it overstays
        // is a signal to another user's process.
        {CAP_KILL, "CAP_KILL", "a reader of a caller's configuration that hangs cannot be ended"},
        // root is not a member of the socket's group.
        {CAP_CHOWN, "CAP_CHOWN", "the socket cannot be given its group, so members cannot reach the helper"},
    };
    return list;
}

std::uint64_t CapabilityCheck::effectiveSet() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        try {
            return std::stoull(line.substr(7), nullptr, 16);
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

std::vector<std::string> CapabilityCheck::missingLines(std::uint64_t effective) {
    std::vector<std::string> lines;
    for (const auto& need : needed()) {
        if (effective & (std::uint64_t{1} << need.capability)) continue;
        lines.push_back(std::string("Missing capability ") + need.name + ": " + need.needFor);
    }
    return lines;
}

} // namespace openvpnhelper
