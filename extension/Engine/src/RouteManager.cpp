#include "FerrowaveEngine/RouteManager.h"

#include "FerrowaveEngine/CommandRunner.h"
#include "FerrowaveEngine/EngineError.h"

namespace ferrowave::engine {

RouteManager::RouteManager(std::filesystem::path ipProgram) : ip_(std::move(ipProgram)) {}

RouteManager::~RouteManager() { restore(); }

std::optional<RoutePlan::EndpointRoute> RouteManager::currentRoute(const IpAddress& address) const {
    const auto result = CommandRunner::run(ip_, {"-j", address.isV4() ? "-4" : "-6", "route", "get", address.toString()});
    if (!result.succeeded()) {
        return std::nullopt;
    }
    return RoutePlan::parseRouteGet(result.output);
}

void RouteManager::apply(const RoutePlan& plan) {
    for (const auto& words : plan.leftoverCleanup()) {
        CommandRunner::run(ip_, words);
    }
    for (const auto& step : plan.steps()) {
        const auto result = CommandRunner::run(ip_, step.apply);
        if (!result.succeeded()) {
            auto message = "\"" + CommandRunner::describe(ip_, step.apply) + "\" failed";
            auto said = result.errors;
            while (!said.empty() && said.back() == '\n') {
                said.pop_back();
            }
            if (!said.empty()) {
                message += ": " + said;
            }
            restore();
            throw EngineError(EngineErrorCode::networkSetupFailed, message);
        }
        if (!step.undo.empty()) {
            undo_.push_back(step.undo);
        }
    }
}

std::vector<std::string> RouteManager::restore() {
    std::vector<std::string> failures;
    while (!undo_.empty()) {
        const auto words = std::move(undo_.back());
        undo_.pop_back();
        const auto result = CommandRunner::run(ip_, words);
        if (result.succeeded()) {
            continue;
        }
        // Addresses and routes of the tunnel's interface vanish with it.
        const auto& said = result.errors;
        if (said.find("Cannot find device") != std::string::npos ||
            said.find("No such process") != std::string::npos ||
            said.find("Cannot assign requested address") != std::string::npos ||
            said.find("No such file or directory") != std::string::npos) {
            continue;
        }
        failures.push_back("\"" + CommandRunner::describe(ip_, words) + "\" failed: " + said);
    }
    return failures;
}

} // namespace ferrowave::engine
