#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace openvpnhelper {

// The capabilities the helper's job needs, and a start-up check against the ones the
// process holds. The service unit bounds the helper to exactly these (OpenVPN and the DNS
// tool inherit that bound, less the ones keepFromChildren takes out); a helper started with fewer still runs, but
// says at once which one is missing and what will fail, rather than leaving the reader to
// guess from an "Operation not permitted" deep in OpenVPN's output.
class CapabilityCheck {
public:
    struct Need {
        int capability;        // CAP_* number
        const char* name;      // as systemd and setpriv spell it, e.g. "CAP_NET_ADMIN"
        const char* needFor;   // what fails without it
    };
    static const std::vector<Need>& needed();

    // The effective set of this process ("CapEff" of /proc/self/status); 0 when unreadable.
    static std::uint64_t effectiveSet();
    // One line per needed capability that is not in the set.
    static std::vector<std::string> missingLines(std::uint64_t effective);
    // Takes the capabilities only the helper itself needs (CAP_SYS_PTRACE, CAP_SETPCAP) out
    // of the bounding set, so OpenVPN and the DNS tool never get them, and gives up
    // CAP_SETPCAP, whose one use this is. A line for each step that failed.
    static std::vector<std::string> keepFromChildren();
};

} // namespace openvpnhelper
