#pragma once

#include "ClientAPISDK/ServerBundle.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "VPN/ServersRepository.h"

#include <vector>

namespace velmora {

// The shared gateways the member pinned, in pin order: only those still among the shared
// countries and offering the chosen protocol (or, with automatic protocol, any tunnel
// technology) with addresses. Equal orders keep the catalogue's order.
std::vector<clientapi::ServerBundle> pinnedServerBundles(const ServersRepository& serversRepository);

} // namespace velmora
