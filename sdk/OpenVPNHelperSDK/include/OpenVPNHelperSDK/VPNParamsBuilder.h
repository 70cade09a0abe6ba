#pragma once

#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"

#include <string>

namespace openvpnhelper {

// The paths that a connect request carries: the written configuration file, and the
// folder of the helper's programs (ignored by the helper, which runs only its own
// fixed, root-owned programs; sent for the sake of the link's contract).
struct VPNParamsBuilder {
    std::string binariesPath;
    std::string configFilePath;

    // Writes the configuration file; throws VPNConfigFileException or std::filesystem errors.
    VPNParamsBuilder(const OpenVPNConnectionConfig& config, const TemplateResources& resources);
};

} // namespace openvpnhelper
