#include "OpenVPNHelperSDK/VPNParamsBuilder.h"

#include "OpenVPNHelperSDK/HelperPaths.h"

#include <filesystem>

namespace openvpnhelper {

VPNParamsBuilder::VPNParamsBuilder(const OpenVPNConnectionConfig& config, const TemplateResources& resources) {
    VPNConfigFile file(config, resources);
    configFilePath = file.write().string();
    binariesPath = std::filesystem::path(HelperPaths::dnsToolProgram).parent_path().string();
}

} // namespace openvpnhelper
