#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// A bundle: information values and a folder of resources. The main bundle's values
// are compiled in; its resources come from $VELMORA_RESOURCES, else the install's
// share/velmora folder next to the program, else the source tree's resources folder.
// Text tables are JSON objects of key to text ("Localizable.json"), kept per
// localization in "<language>.lproj" folders like the platform's own layout.
class Bundle {
public:
    Bundle(std::map<std::string, std::string> info, std::filesystem::path resourceRoot);

    static const Bundle& main();

    std::optional<std::string> identifier() const { return infoString("CFBundleIdentifier"); }
    std::optional<std::string> infoString(const std::string& key) const;
    const std::filesystem::path& resourcePath() const { return resourceRoot_; }

    // The file "<name>.<ext>" in the resource folder (or its subfolder), if it exists.
    std::optional<std::filesystem::path> resource(const std::string& name, const std::string& ext,
                                                  const std::string& subfolder = {}) const;
    // The bundle of one localization ("en" opens "en.lproj"), if the folder exists.
    std::unique_ptr<Bundle> localization(const std::string& language) const;

    // The text for the key in the table: the table's text when it has one, else the
    // given default value, else the key itself.
    std::string localizedString(const std::string& key, const std::optional<std::string>& defaultValue,
                                const std::string& table = "Localizable") const;
    // The whole table as JSON (nullopt when missing or not an object).
    std::optional<nlohmann::json> table(const std::string& table) const;

private:
    std::map<std::string, std::string> info_;
    std::filesystem::path resourceRoot_;
    mutable std::mutex cacheMutex_;
    mutable std::map<std::string, std::optional<nlohmann::json>> tables_;
};

} // namespace platform
