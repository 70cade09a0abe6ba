#pragma once

#include "ClientAPISDK/Endpoint.h"
#include "ClientAPISDK/Manager.h"

namespace clientapi {

// What the service knows about the caller's address (or the given one).
class IPManager : public Manager {
public:
    using Manager::Manager;

    template <typename U>
    void ipInsights(std::optional<std::string> ip, SuccessHandler<U> success, FailureHandler failure) {
        send<U>(Endpoint::ipInsights(std::move(ip)), false, std::move(success), std::move(failure));
    }
};

} // namespace clientapi
