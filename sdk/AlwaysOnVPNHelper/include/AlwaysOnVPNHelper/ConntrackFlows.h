#pragma once

#include "AlwaysOnVPNHelper/FirewallPlan.h"

#include <cstddef>
#include <functional>
#include <string>

namespace alwayson {

// The kernel's connection tracking table of this network namespace, over its netlink
// interface. Rules that accept "established" packets would let a flow opened before them
// go on; ending the flows the rules refuse makes their next packet a new one that the
// rules judge.
class ConntrackFlows {
public:
    using Admits = std::function<bool(const FirewallPlan::Flow&)>;
    struct Result {
        bool success = false;
        std::size_t seen = 0;
        std::size_t ended = 0;
        std::string error;
    };
    // Most entries read in one pass (the kernel's table is bounded too).
    static constexpr std::size_t maximumEntries = 1 << 20;

    // Removes every IPv4 and IPv6 entry whose original direction `admits` refuses. An
    // entry that is gone by the time it is removed counts as ended. The table is read only
    // when the namespace tracks anything.
    static Result endRefused(const Admits& admits);
};

} // namespace alwayson
