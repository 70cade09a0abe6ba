/*
 * Resolves image names to files on disk. A name is looked up among the bundle's own images first
 * and is tried as a country flag only when the bundle has no such image. Failure at any step is an
 * empty optional.
 */
#include "Common/Logic/ImageCatalogue.h"

#include "platform/system/Bundle.h"

#include <cctype>

namespace velmora {

const std::vector<std::string>& ImageCatalogue::names() {
    static const std::vector<std::string> list{
        "PrimaryButtonActive",   "PrimaryButtonHighlighted", "PrimaryButtonInactive",    "CloseButtonImage",
        "CheckButtonBackground", "SubmitButtonActiveImage",  "SubmitButtonInactiveImage", "EnableButtonGradient",
        "DisableButtonGradient", "DarkArrowImage",           "LightArrowImage",           "TooltipErrorIcon",
        "DropdownArrow",         "DropupArrow",              "Spotlight",                "info",
        "warning",               "SettingsTabGeneral",       "SettingsTabAutoConnect",   "SettingsTabVPNProtocol",
        "SettingsTabBiometrics", "SettingsTabSmartAccess",   "SettingsTabAccount",       "SettingsTabAdvanced",
    };
    return list;
}

std::optional<std::filesystem::path> ImageCatalogue::path(const std::string& name) {
    return path(name, platform::Bundle::main());
}

std::optional<std::filesystem::path> ImageCatalogue::flagPath(const std::string& name) {
    // "<country>_flag": a gateway's identifier is a two-letter country code; anything
    // else (and so anything that could name another file) has no flag.
    static const std::string suffix = "_flag";
    // The length must match exactly: two characters plus the five of the suffix, so "de_flag"
    // passes and "deu_flag" does not.
    if (name.size() != 2 + suffix.size() || name.compare(2, suffix.size(), suffix) != 0) return std::nullopt;
    std::string code;
    for (char c : name.substr(0, 2)) {
        // The cast matters because passing a negative char to isalpha is undefined behaviour.
        if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
        // "DE_flag" and "de_flag" both lead to de.svg.
        code.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    std::filesystem::path file = std::filesystem::path(flagsFolder) / (code + ".svg");
    std::error_code error;
    // With an error code the check answers false instead of throwing, so a system without the flag
    // folder simply has no flags.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

std::optional<std::filesystem::path> ImageCatalogue::path(const std::string& name, const platform::Bundle& bundle) {
    // Names are ours, never a caller's; still, a name that could leave the folder is refused.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    // Asked first, so a bundle image with a flag's name replaces the system's flag.
    if (auto own = bundle.resource(name, "svg", "images")) return own;
    return flagPath(name);
}

const std::vector<std::string>& toolkitTextKeys() {
    static const std::vector<std::string> keys{"search_field_placeholder"};
    return keys;
}

} // namespace velmora
