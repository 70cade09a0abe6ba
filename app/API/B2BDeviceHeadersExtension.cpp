#include "API/B2BDeviceHeadersExtension.h"

#include "API/B2BEndpoint.h"

#include "ClientAPISDK/DataRequest.h"

#include "platform/system/DeviceFacts.h"

namespace velmora {

B2BDeviceHeadersExtension::B2BDeviceHeadersExtension(HostNameSource hostName) : hostName_(std::move(hostName)) {}

void B2BDeviceHeadersExtension::adapt(clientapi::DataRequestPtr& request) {
    if (!request) return;
    request->headers["X-Device-Identifier"] = B2BEndpoint::deviceIdentifier();
    auto name = hostName_ ? hostName_() : platform::DeviceFacts().localizedHostName();
    if (name) request->headers["X-Device-Name"] = *name;
}

} // namespace velmora
