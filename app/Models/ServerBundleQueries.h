#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "Models/ServerLists.h"

#include <optional>

namespace velmora {

// Queries on one gateway that connection control needs.

// The gateway's servers per tunnel technology, in technology and address order; two
// technologies with one identifier share a list. Addresses without an id or address,
// and every address of a gateway without an id, make no server (their technology keeps
// an empty list). None when no tunnel technology has addresses.
std::optional<ServerLists> serversByProtocol(const clientapi::ServerBundle& bundle);

// Without a protocol: whether any technology has addresses. With one: whether the first
// technology of that identifier has addresses.
bool hasServers(const clientapi::ServerBundle& bundle, std::optional<clientapi::ServerProtocol> protocol);

// A gateway that routes tunnel address ranges loses its IKEv2 technologies, in place;
// the same gateway is returned.
clientapi::ServerBundle& removeIKEv2Technologies(clientapi::ServerBundle& bundle);

} // namespace velmora
