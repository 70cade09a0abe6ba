#include "API/B2BUserAgentExtension.h"

#include "API/ServiceConstants.h"
#include "Core/DeviceHelper.h"

#include "ClientAPISDK/DataRequest.h"

#include "platform/system/Bundle.h"
#include "platform/system/DeviceFacts.h"

namespace velmora {

std::optional<std::string> B2BUserAgentExtension::userAgent() {
    auto identifier = platform::Bundle::main().identifier();
    if (!identifier) return std::nullopt;
    auto version = DeviceHelper::appVersion();
    auto build = DeviceHelper::buildVersion();
    if (!version || !build) return std::nullopt;
    return std::string(ServiceConstants::userAgentProduct) + "/" + *version + " (" + *identifier + "; build: " + *build +
           "; " + ServiceConstants::userAgentSystemName + " " + platform::DeviceFacts::systemVersionNumbers() + "; " +
           ServiceConstants::userAgentDistribution + ")";
}

void B2BUserAgentExtension::adapt(clientapi::DataRequestPtr& request) {
    if (!request) return;
    if (auto value = userAgent()) request->headers["User-Agent"] = *value;
}

} // namespace velmora
