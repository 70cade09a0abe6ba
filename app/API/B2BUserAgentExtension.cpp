#include "API/B2BUserAgentExtension.h"

#include "API/ServiceConstants.h"
#include "Core/DeviceHelper.h"

#include "ClientAPISDK/DataRequest.h"

#include "platform/Bundle.h"

#include <sys/utsname.h>

#include <cctype>

namespace velmora {

std::string B2BUserAgentExtension::systemVersion(const std::string& release) {
    long parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
        long value = 0;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
            value = value * 10 + (release[i] - '0');
            if (value > 1000000) value = 1000000;
            ++i;
        }
        parts[part] = value;
        if (i < release.size() && release[i] == '.') {
            ++i;
        } else {
            break;
        }
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string B2BUserAgentExtension::systemVersion() {
    struct utsname names {};
    if (uname(&names) != 0) return "0.0.0";
    return systemVersion(names.release);
}

std::optional<std::string> B2BUserAgentExtension::userAgent() {
    auto identifier = platform::Bundle::main().identifier();
    if (!identifier) return std::nullopt;
    auto version = DeviceHelper::appVersion();
    auto build = DeviceHelper::buildVersion();
    if (!version || !build) return std::nullopt;
    return std::string(ServiceConstants::userAgentProduct) + "/" + *version + " (" + *identifier + "; build: " + *build +
           "; " + ServiceConstants::userAgentSystemName + " " + systemVersion() + "; " +
           ServiceConstants::userAgentDistribution + ")";
}

void B2BUserAgentExtension::adapt(clientapi::DataRequestPtr& request) {
    if (!request) return;
    if (auto value = userAgent()) request->headers["User-Agent"] = *value;
}

} // namespace velmora
