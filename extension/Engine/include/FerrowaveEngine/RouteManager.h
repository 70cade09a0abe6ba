#pragma once

#include "FerrowaveEngine/IpAddress.h"
#include "FerrowaveEngine/RoutePlan.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrowave::engine {

// Applies a RoutePlan with the `ip` program and remembers what it changed, so that
// restore() takes back exactly that, in reverse order.
class RouteManager {
public:
    explicit RouteManager(std::filesystem::path ipProgram);
    ~RouteManager(); // restores what is still applied

    RouteManager(const RouteManager&) = delete;
    RouteManager& operator=(const RouteManager&) = delete;

    // How the address is reached now, before any tunnel route exists.
    std::optional<RoutePlan::EndpointRoute> currentRoute(const IpAddress& address) const;

    // Runs every step; on the first failure takes back the steps already done and throws
    // EngineError(networkSetupFailed) naming the command and what ip said.
    void apply(const RoutePlan& plan);
    // Takes everything back; returns what could not be taken back (already gone is fine).
    std::vector<std::string> restore();

private:
    std::filesystem::path ip_;
    std::vector<std::vector<std::string>> undo_;
};

} // namespace ferrowave::engine
