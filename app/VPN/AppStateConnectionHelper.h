#pragma once

#include "VPN/ConnectionHelperProtocol.h"

#include <functional>
#include <optional>

namespace velmora {

// What the app-state manager needs of the connection helper beyond the status and the
// connect entry: the reconnect after an unexpected disconnection, which itself decides
// whether a wanted connection is still to be restored.
class AppStateConnectionHelper : public ConnectionHelperProtocol {
public:
    virtual void reconnectAfterUnexpectedDisconnection(const std::optional<clientapi::ServerBundle>& bundle) = 0;
};

// Waits for the first status that is not invalid and hands it over once (at once when
// the current status is already valid).
class ValidVPNStatusWaiting {
public:
    virtual ~ValidVPNStatusWaiting() = default;
    virtual void waitForValidStatus(std::function<void(const VPNStatus&)> completion) = 0;
};

} // namespace velmora
