#include "Common/Logic/ImageCatalogue.h"

#include "platform/Bundle.h"

namespace velmora {

const std::vector<std::string>& ImageCatalogue::names() {
    static const std::vector<std::string> list{
        "PrimaryButtonActive",   "PrimaryButtonHighlighted", "PrimaryButtonInactive",    "CloseButtonImage",
        "CheckButtonBackground", "SubmitButtonActiveImage",  "SubmitButtonInactiveImage", "EnableButtonGradient",
        "DisableButtonGradient", "DarkArrowImage",           "LightArrowImage",           "TooltipErrorIcon",
        "DropdownArrow",         "DropupArrow",              "Spotlight",
    };
    return list;
}

std::optional<std::filesystem::path> ImageCatalogue::path(const std::string& name) {
    return path(name, platform::Bundle::main());
}

std::optional<std::filesystem::path> ImageCatalogue::path(const std::string& name, const platform::Bundle& bundle) {
    // Names are ours, never a caller's; still, a name that could leave the folder is refused.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    return bundle.resource(name, "svg", "images");
}

const std::vector<std::string>& toolkitTextKeys() {
    static const std::vector<std::string> keys{"search_field_placeholder"};
    return keys;
}

} // namespace velmora
