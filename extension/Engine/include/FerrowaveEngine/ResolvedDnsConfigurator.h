#pragma once

#include "FerrowaveEngine/DnsConfigurator.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ferrowave::engine {

// Hands the servers to systemd-resolved for the tunnel's interface ("resolvectl dns",
// "resolvectl domain <if> ~." for a full tunnel) and reverts the interface afterwards.
class ResolvedDnsConfigurator final : public DnsConfigurator {
public:
    explicit ResolvedDnsConfigurator(std::filesystem::path resolvectl);

    // True when resolvectl is installed and the resolved service is running.
    static bool isAvailable();
    static std::optional<std::filesystem::path> findResolvectl();

    void apply(const Settings& settings) override;
    void restore() override;

private:
    std::filesystem::path resolvectl_;
    std::string interfaceName_;
};

} // namespace ferrowave::engine
