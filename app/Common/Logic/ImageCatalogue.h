#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Bundle;
}

namespace velmora {

// The images the toolkit names. Each is an SVG file "images/<name>.svg" of the bundle's
// resources, drawn for us; country flags come from the system's flag set.
class ImageCatalogue {
public:
    static const std::vector<std::string>& names();
    // The file of an image, if the bundle has it.
    static std::optional<std::filesystem::path> path(const std::string& name);
    static std::optional<std::filesystem::path> path(const std::string& name, const platform::Bundle& bundle);
    // Country flags "<two-letter code>_flag" come from Debian's iso-flags-svg.
    static constexpr const char* flagsFolder = "/usr/share/iso-flags-svg/country-4x3";
    static std::optional<std::filesystem::path> flagPath(const std::string& name);
};

// The text keys the toolkit looks up.
const std::vector<std::string>& toolkitTextKeys();

} // namespace velmora
