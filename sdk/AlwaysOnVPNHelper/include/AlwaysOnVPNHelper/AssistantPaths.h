#pragma once

namespace alwayson {

// Installed locations of the always-on helper, fixed when the product is built (CMake
// cache variables); the daemon takes each as an option too, so tests use temp folders.
struct AssistantPaths {
    static constexpr const char* socket = VELMORA_ASSISTANT_SOCKET;
    static constexpr const char* program = VELMORA_ASSISTANT_PROGRAM;
    static constexpr const char* dataFolder = VELMORA_ASSISTANT_DATA;
    static constexpr const char* predefinedConfiguration = VELMORA_ASSISTANT_PREDEFINED_CONFIGURATION;
    static constexpr const char* rulesFile = VELMORA_ASSISTANT_RULES_FILE;
    static constexpr const char* unitFolder = VELMORA_ASSISTANT_UNIT_FOLDER;
    static constexpr const char* nftProgram = VELMORA_NFT_PROGRAM;
    // The application's program: the boot-time unit loads the rules only while it exists.
    static constexpr const char* appProgram = VELMORA_APP_PROGRAM;
    static constexpr const char* unitName = "velmora-always-on.service";
    static constexpr const char* monitorUnitName = "velmora.pf.monitor.service";
    static constexpr const char* savedRulesetName = "velmora.pf.nft";
};

} // namespace alwayson
