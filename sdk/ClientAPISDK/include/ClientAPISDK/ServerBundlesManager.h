/*
 * Each call pairs an endpoint with the type its answer is read as and moves both handlers into the
 * inherited send; the class adds no state.
 */
#pragma once

#include "ClientAPISDK/Endpoint.h"
#include "ClientAPISDK/Manager.h"

#include <vector>

namespace clientapi {

// The gateway catalogue and the recommended gateways.
class ServerBundlesManager : public Manager {
public:
    using Manager::Manager;

    template <typename U>
    void recommendedServers(std::optional<std::vector<ServerProtocol>> protocols, SuccessHandler<U> success,
                            FailureHandler failure) {
        send<U>(Endpoint::recommendedServers(std::move(protocols)), false, std::move(success), std::move(failure));
    }

    // U is one list element: ServerBundle gives a handler for std::vector<ServerBundle>, whereas
    // recommendedServers uses U unwrapped.
    template <typename U>
    void serverBundles(SuccessHandler<std::vector<U>> success, FailureHandler failure) {
        send<std::vector<U>>(Endpoint::serverBundles(), false, std::move(success), std::move(failure));
    }
};

} // namespace clientapi
