#pragma once

#include "VPN/ConnectionData.h"

#include <optional>

namespace velmora {

// Whether there is a complete connection right now, and its addresses when there is.
struct ConnectionStatusSummary {
    enum class Status { connected, changing, notConnected, unknown };

    Status status = Status::unknown;
    std::optional<ConnectionData> connectionData;  // only with connected

    friend bool operator==(const ConnectionStatusSummary&, const ConnectionStatusSummary&) = default;
};

class ConnectionStatusProvider {
public:
    virtual ~ConnectionStatusProvider() = default;
    virtual ConnectionStatusSummary currentConnectionInfo() const = 0;
};

} // namespace velmora
