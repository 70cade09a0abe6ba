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
// resources, drawn for us.
class ImageCatalogue {
public:
    static const std::vector<std::string>& names();
    // The file of an image, if the bundle has it.
    static std::optional<std::filesystem::path> path(const std::string& name);
    static std::optional<std::filesystem::path> path(const std::string& name, const platform::Bundle& bundle);
};

// The text keys the toolkit looks up.
const std::vector<std::string>& toolkitTextKeys();

} // namespace velmora
