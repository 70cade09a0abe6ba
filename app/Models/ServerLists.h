#pragma once

#include "ClientAPISDK/ServerProtocol.h"
#include "Models/Server.h"

#include <map>
#include <vector>

namespace velmora {

// One gateway's servers per tunnel technology, nearest first. Built fresh for each
// connect request; its keys are among ikev2, tcp, udp and ferrowave.
using ServerLists = std::map<clientapi::ServerProtocol, std::vector<Server>>;

} // namespace velmora
