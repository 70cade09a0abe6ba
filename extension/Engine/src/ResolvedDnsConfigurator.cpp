#include "FerrowaveEngine/ResolvedDnsConfigurator.h"

#include "FerrowaveEngine/CommandRunner.h"
#include "FerrowaveEngine/EngineError.h"
#include "FerrowaveEngine/NullDnsConfigurator.h"

#include <platform/PlatformLog.h>

#include <sys/stat.h>

namespace ferrowave::engine {

std::shared_ptr<DnsConfigurator> DnsConfigurator::makeDefault() {
    if (ResolvedDnsConfigurator::isAvailable()) {
        return std::make_shared<ResolvedDnsConfigurator>(*ResolvedDnsConfigurator::findResolvectl());
    }
    return std::make_shared<NullDnsConfigurator>();
}

ResolvedDnsConfigurator::ResolvedDnsConfigurator(std::filesystem::path resolvectl)
    : resolvectl_(std::move(resolvectl)) {}

std::optional<std::filesystem::path> ResolvedDnsConfigurator::findResolvectl() {
    return CommandRunner::findExecutable("resolvectl");
}

bool ResolvedDnsConfigurator::isAvailable() {
    struct stat info {};
    return findResolvectl().has_value() && ::stat("/run/systemd/resolve/io.systemd.Resolve", &info) == 0;
}

void ResolvedDnsConfigurator::apply(const Settings& settings) {
    if (settings.servers.empty()) {
        return;
    }
    interfaceName_ = settings.interfaceName;
    std::vector<std::string> dns = {"dns", settings.interfaceName};
    for (const auto& server : settings.servers) {
        dns.push_back(server.toString());
    }
    std::vector<std::vector<std::string>> commands = {dns};
    if (settings.routesAllTraffic) {
        commands.push_back({"domain", settings.interfaceName, "~."});
        commands.push_back({"default-route", settings.interfaceName, "yes"});
    }
    for (const auto& words : commands) {
        const auto result = CommandRunner::run(resolvectl_, words);
        if (!result.succeeded()) {
            restore();
            throw EngineError(EngineErrorCode::dnsSetupFailed,
                              "\"" + CommandRunner::describe(resolvectl_, words) + "\" failed: " + result.errors);
        }
    }
}

void ResolvedDnsConfigurator::restore() {
    if (interfaceName_.empty()) {
        return;
    }
    const auto result = CommandRunner::run(resolvectl_, {"revert", interfaceName_});
    if (!result.succeeded()) {
        platform::PlatformLog::info("Ferrowave: DNS of " + interfaceName_ + " not reverted: " + result.errors);
    }
    interfaceName_.clear();
}

} // namespace ferrowave::engine
