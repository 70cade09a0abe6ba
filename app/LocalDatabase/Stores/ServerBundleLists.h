#pragma once

#include "ClientAPISDK/ServerBundle.h"

#include <string>
#include <vector>

namespace velmora {

// Operations the readers of the catalogue chain after a read.
namespace serverbundlelists {

// The children of every bundle, joined in order (one level).
std::vector<clientapi::ServerBundle> flattenNestedServerBundles(const std::vector<clientapi::ServerBundle>& bundles);
// Bundles whose technologies route tunnel CIDRs lose their IKEv2 technologies (in place).
std::vector<clientapi::ServerBundle>& filterBundleTechnologies(std::vector<clientapi::ServerBundle>& bundles);
// The bundles that offer a VPN technology with at least one IP entry.
std::vector<clientapi::ServerBundle> bundlesOfferingVPNTechnologies(const std::vector<clientapi::ServerBundle>& bundles);
std::vector<clientapi::ServerBundle> bundlesOfferingVPNTechnologies(std::vector<clientapi::ServerBundle>&& bundles);
bool bundleOffersAnyTechnology(const clientapi::ServerBundle& bundle, const std::vector<std::string>& identifiers);

} // namespace serverbundlelists
} // namespace velmora
