#pragma once

#include "OpenVPNHelperSDK/OpenVPNConnectionConfig.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"

#include <cstddef>
#include <optional>
#include <string>

namespace openvpnhelper {

// What a connect request carries: the written configuration file, its content, and the
// folder of the helper's programs (ignored by the helper, which runs only its own
// fixed, root-owned programs; sent for the sake of the link's contract).
struct VPNParamsBuilder {
    std::string binariesPath;
    std::string configFilePath;
    // The file's content, sent with the request so the helper reads no file on the
    // application's behalf; absent when it would not fit in one message of the link (the
    // helper then reads the file with the application's rights, as it would without it).
    std::optional<std::string> configText;

    // Bound on the content as encoded in the request, well inside the link's frame limit.
    static constexpr std::size_t maxSentConfigSize = 512 * 1024;

    // Writes the configuration file; throws VPNConfigFileException or std::filesystem errors.
    VPNParamsBuilder(const OpenVPNConnectionConfig& config, const TemplateResources& resources);
};

} // namespace openvpnhelper
