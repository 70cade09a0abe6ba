#pragma once

#include "ClientAPISDK/ServerProtocol.h"
#include "Models/Server.h"

#include <cstdint>
#include <map>
#include <vector>

namespace velmora {

// Hands out the servers of one technology's list in turn, one per attempt; the four
// technologies count independently.
class ServersRotator {
public:
    ServersRotator();

    // Throws VPNErrorException(noAvailableServers) for an empty list, leaving the counters
    // alone. A counter past the list's end starts again at its first server.
    Server nextServer(const std::vector<Server>& servers, clientapi::ServerProtocol protocol);
    // Back to the first server of every list, at the start of a connect sequence.
    void resetCounters();

    std::map<clientapi::ServerProtocol, int64_t> connectCounts;
};

} // namespace velmora
