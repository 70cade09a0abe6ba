#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace openvpnhelper {

// The capabilities the helper's job needs, and a start-up check against the ones the
// process holds. The service unit bounds the helper (and so OpenVPN and the DNS tool,
// which inherit its set) to exactly these; a helper started with fewer still runs, but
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
};

} // namespace openvpnhelper
