#pragma once

#include "ClientAPISDK/Extension.h"

#include <functional>
#include <optional>
#include <string>

namespace velmora {

// Replaces the SDK's User-Agent with the application's own:
// "Velmora/<version> (<bundle id>; build: <build>; Mac OS X <x.y.z>; Sideload)".
class B2BUserAgentExtension : public clientapi::RequestAdapterExtension {
public:
    void adapt(clientapi::DataRequestPtr& request) override;

    // The value, or nothing when the bundle lacks its identifier or a version.
    static std::optional<std::string> userAgent();
};

} // namespace velmora
