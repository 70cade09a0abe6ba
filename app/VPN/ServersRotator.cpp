#include "VPN/ServersRotator.h"

#include "VPN/VPNError.h"

namespace velmora {

ServersRotator::ServersRotator() { resetCounters(); }

void ServersRotator::resetCounters() {
    using clientapi::ServerProtocol;
    for (auto protocol : {ServerProtocol::ikev2, ServerProtocol::tcp, ServerProtocol::udp, ServerProtocol::ferrowave}) {
        connectCounts[protocol] = 0;
    }
}

Server ServersRotator::nextServer(const std::vector<Server>& servers, clientapi::ServerProtocol protocol) {
    if (servers.empty()) throw VPNErrorException(VPNError::noAvailableServers);
    auto found = connectCounts.find(protocol);
    int64_t index = found != connectCounts.end() ? found->second : 0;
    if (index < 0 || index >= static_cast<int64_t>(servers.size())) index = 0;
    connectCounts[protocol] = index + 1;
    return servers[static_cast<size_t>(index)];
}

} // namespace velmora
