#pragma once

#include "FerrowaveEngine/IpAddress.h"
#include "FerrowaveEngine/RoutePlan.h"

#include <optional>
#include <string>
#include <vector>

struct nl_sock;

namespace ferrowave::engine {

// Carries out a RoutePlan over rtnetlink (libnl-route) in the network namespace of the
// thread that made it, and remembers what it changed, so that restore() takes back exactly
// that, in reverse order. No program is started: each change is one request and its answer.
class RouteManager {
public:
    // Throws EngineError(networkSetupFailed) when no rtnetlink socket can be opened.
    RouteManager();
    ~RouteManager(); // restores what is still applied

    RouteManager(const RouteManager&) = delete;
    RouteManager& operator=(const RouteManager&) = delete;

    // How the address is reached now, before any tunnel route exists ("ip route get").
    std::optional<RoutePlan::EndpointRoute> currentRoute(const IpAddress& address) const;

    // Clears what an earlier engine left behind (the plan's leftovers); absence is fine.
    void clearLeftovers(const RoutePlan& plan);
    // Carries out every step; on the first failure takes back the steps already done and
    // throws EngineError(networkSetupFailed) naming the step and what the kernel said.
    void apply(const RoutePlan& plan);
    // Takes everything back; returns what could not be taken back (already gone is fine).
    std::vector<std::string> restore();

private:
    // 0, or the error of the request: a positive errno from the kernel where it gave one.
    struct Outcome {
        int error = 0;
        std::string text;
        bool ok() const { return error == 0; }
    };
    Outcome run(const RoutePlan::Step& step, bool undo);
    Outcome clear(const RoutePlan::Leftover& leftover);
    Outcome finish(int libnlResult);

    nl_sock* socket_ = nullptr;
    int kernelErrno_ = 0; // set by the error callback of the last request
    std::vector<RoutePlan::Step> undo_;
};

} // namespace ferrowave::engine
