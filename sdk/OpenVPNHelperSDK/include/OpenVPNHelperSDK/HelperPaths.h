#pragma once

namespace openvpnhelper {

// Installed locations, fixed when the product is built (CMake cache variables).
struct HelperPaths {
    // The helper's listening socket; the application connects here.
    static constexpr const char* socket = VELMORA_HELPER_SOCKET;
    // The helper daemon program (what the installer starts).
    static constexpr const char* helperProgram = VELMORA_HELPER_PROGRAM;
    // The OpenVPN program that the helper runs.
    static constexpr const char* openvpnProgram = VELMORA_OPENVPN_PROGRAM;
    // The DNS tool that OpenVPN runs as its up and down script.
    static constexpr const char* dnsToolProgram = VELMORA_DNS_TOOL_PROGRAM;
    // The helper's own configuration file (allowed users and groups).
    static constexpr const char* helperConfiguration = VELMORA_HELPER_CONFIGURATION;
    // The helper's root-only runtime folder (validated configurations, management socket, child record).
    static constexpr const char* helperRuntimeFolder = VELMORA_HELPER_RUNTIME;
};

} // namespace openvpnhelper
