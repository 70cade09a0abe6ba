#pragma once

#include "VPN/AppState.h"

#include "platform/concurrency/Publisher.h"

namespace velmora {

// What the always-on configuration needs of the app-state manager: the current state,
// readable from any thread, and a publisher that hands a new subscriber the current
// state first and then every new one.
class AppStateProviding {
public:
    virtual ~AppStateProviding() = default;
    virtual AppState currentState() const = 0;
    virtual platform::Publisher<AppState> statePublisher() const = 0;
};

} // namespace velmora
