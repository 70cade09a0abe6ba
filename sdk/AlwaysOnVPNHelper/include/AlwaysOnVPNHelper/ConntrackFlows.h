#pragma once

#include "AlwaysOnVPNHelper/FirewallPlan.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace alwayson {

// The kernel's connection tracking table of this network namespace, over its netlink
// interface. Rules that accept "established" packets would let a flow opened before them
// go on; ending the flows the rules refuse makes their next packet a new one that the
// rules judge.
//
// Reading the table walks the kernel's whole hash, which all namespaces share: its cost
// grows with the machine's table size (milliseconds at a quarter million buckets), not
// with this namespace's few entries. So the first pass reads it once and from then on the
// namespace's flows are followed through the kernel's new/destroy events, which a thread
// of this object takes in as they come (at most once a second while they keep coming,
// never while none come); a pass reads the table again only when that copy cannot be
// trusted (events lost, events switched off, or the namespace's count disagreeing).
class ConntrackFlows {
public:
    using Admits = std::function<bool(const FirewallPlan::Flow&)>;
    struct Result {
        bool success = false;
        std::size_t seen = 0;
        std::size_t ended = 0;
        bool readTable = false;  // the kernel's table was read (not only the followed flows)
        std::string error;
    };
    // Most entries read in one pass (the kernel's table is bounded too).
    static constexpr std::size_t maximumEntries = 1 << 20;

    ConntrackFlows();
    ~ConntrackFlows();
    ConntrackFlows(const ConntrackFlows&) = delete;
    ConntrackFlows& operator=(const ConntrackFlows&) = delete;

    // Removes every IPv4 and IPv6 entry whose original direction `admits` refuses. An
    // entry that is gone by the time it is removed counts as ended. Nothing is read when
    // the namespace tracks nothing.
    Result endRefused(const Admits& admits);

private:
    struct Followed;
    std::unique_ptr<Followed> followed_;
};

} // namespace alwayson
