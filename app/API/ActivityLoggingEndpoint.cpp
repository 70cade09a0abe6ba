#include "API/ActivityLoggingEndpoint.h"

#include "API/B2BEndpoint.h"
#include "API/ServiceConstants.h"

#include "platform/system/DeviceFacts.h"

#include <mutex>

namespace velmora {

namespace {
std::mutex sourceMutex;
ActivityLoggingEndpoint::HostNameSource& hostNameSource() {
    static ActivityLoggingEndpoint::HostNameSource source;
    return source;
}
} // namespace

void ActivityLoggingEndpoint::setHostNameSource(HostNameSource source) {
    std::lock_guard lock(sourceMutex);
    hostNameSource() = std::move(source);
}

ActivityLoggingEndpoint::Ptr ActivityLoggingEndpoint::logConnection(std::string serverIp, std::string privateIp,
                                                                    clientapi::ServerProtocol serverProtocol,
                                                                    bool smartAccessEnabled) {
    return Ptr(new ActivityLoggingEndpoint(std::move(serverIp), std::move(privateIp), serverProtocol, smartAccessEnabled));
}

const char* ActivityLoggingEndpoint::activityName(clientapi::ServerProtocol serverProtocol) {
    using clientapi::ServerProtocol;
    namespace names = ServiceConstants::ActivityName;
    switch (serverProtocol) {
    case ServerProtocol::ikev2: return names::ikev2;
    case ServerProtocol::tcp: return names::tcp;
    case ServerProtocol::udp: return names::udp;
    case ServerProtocol::ferrowave: return names::ferrowave;
    case ServerProtocol::proxy: return names::proxy;
    case ServerProtocol::proxyThreatBlock: return names::proxyThreatBlock;
    }
    return names::ferrowave;
}

std::string ActivityLoggingEndpoint::path() const {
    return smartAccessEnabled ? "/v1/connections?sa_enabled=true" : "/v1/connections";
}

std::optional<clientapi::HeaderDictionary> ActivityLoggingEndpoint::headers() const {
    return clientapi::HeaderDictionary{{"Content-Type", "application/json"}};
}

std::optional<clientapi::Parameters> ActivityLoggingEndpoint::parameters() const {
    clientapi::Parameters parameters{{ServiceConstants::serverAddressKey, serverIp},
                                     {"private_ip", privateIp},
                                     {"protocol", activityName(serverProtocol)},
                                     {"device_identifier", B2BEndpoint::deviceIdentifier()}};
    std::optional<std::string> hostName;
    {
        std::lock_guard lock(sourceMutex);
        hostName = hostNameSource() ? hostNameSource()() : platform::DeviceFacts().localizedHostName();
    }
    if (hostName) parameters["device_name"] = *hostName;
    return parameters;
}

} // namespace velmora
