#pragma once

#include "FerrowaveEngine/DnsConfigurator.h"

#include <optional>
#include <string>

namespace ferrowave::engine {

// Hands the servers to systemd-resolved for the tunnel's interface over its D-Bus API
// (the routing domain "~." and the default route for a full tunnel) and reverts the
// interface afterwards. No child process: one bus connection, bounded calls.
class ResolvedDnsConfigurator final : public DnsConfigurator {
public:
    // The system bus, or the bus at `busAddress` (tests run a private one).
    explicit ResolvedDnsConfigurator(std::optional<std::string> busAddress = std::nullopt);

    // True when the resolved service is running.
    static bool isAvailable();

    void apply(const Settings& settings) override;
    void restore() override;

private:
    std::optional<std::string> busAddress_;
    std::string interfaceName_;
};

} // namespace ferrowave::engine
