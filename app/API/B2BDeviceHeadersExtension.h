#pragma once

#include "ClientAPISDK/Extension.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// Tells the service which machine calls: "X-Device-Identifier" always, "X-Device-Name"
// when the system gives a host name.
class B2BDeviceHeadersExtension : public clientapi::RequestAdapterExtension {
public:
    using HostNameSource = std::function<std::optional<std::string>()>;

    // The default asks the system for its user-facing host name on every request.
    explicit B2BDeviceHeadersExtension(HostNameSource hostName = {});

    void adapt(clientapi::DataRequestPtr& request) override;

private:
    HostNameSource hostName_;
};

} // namespace velmora
