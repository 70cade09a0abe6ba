#include "OpenVPNHelperSDK/VPNParamsBuilder.h"

#include "OpenVPNHelperSDK/HelperPaths.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace openvpnhelper {

VPNParamsBuilder::VPNParamsBuilder(const OpenVPNConnectionConfig& config, const TemplateResources& resources) {
    VPNConfigFile file(config, resources);
    configFilePath = file.write().string();
    if (const auto& text = file.fileContents()) {
        if (nlohmann::json(*text).dump().size() <= maxSentConfigSize) configText = *text;
    }
    binariesPath = std::filesystem::path(HelperPaths::dnsToolProgram).parent_path().string();
}

} // namespace openvpnhelper
