#include "CapabilityCheck.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
        // Which program a member's process runs, and its environment, are another user's
        // (and the application makes itself non-dumpable, so only this capability reads them).
        {CAP_SYS_PTRACE, "CAP_SYS_PTRACE", "no member can be served: their program cannot be checked"},
        {CAP_SETPCAP, "CAP_SETPCAP", "OpenVPN and the DNS tool inherit CAP_SYS_PTRACE"},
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

std::vector<std::string> CapabilityCheck::keepFromChildren() {
    std::vector<std::string> lines;
    for (int capability : {CAP_SYS_PTRACE, CAP_SETPCAP}) {
        if (::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) != 1) continue;  // already out
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
            lines.push_back("Cannot keep capability " + std::to_string(capability) + " from OpenVPN: " + std::strerror(errno));
    }
    // No library for the two calls: the kernel's own structures (version 3, two words).
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        lines.push_back(std::string("Cannot read the capabilities: ") + std::strerror(errno));
        return lines;
    }
    const std::uint32_t bit = std::uint32_t{1} << (CAP_SETPCAP % 32);
    auto& word = data[CAP_SETPCAP / 32];
    if (!((word.effective | word.permitted | word.inheritable) & bit)) return lines;
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    if (::syscall(SYS_capset, &header, data) != 0)
        lines.push_back(std::string("Cannot give up CAP_SETPCAP: ") + std::strerror(errno));
    return lines;
}

} // namespace openvpnhelper
