#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The freedesktop Desktop Entry format, as far as login items and the application's own
// entry need it (stands where launch services and the login-item registration read
// bundles): the "[Desktop Entry]" group's keys, and the Exec key's quoting rules.
class DesktopEntry {
public:
    // The group's keys with their values after the string escapes (\s \n \t \r \\) are
    // undone; none when the file cannot be read or has no such group.
    static std::optional<std::map<std::string, std::string>> read(const std::filesystem::path& file);

    // One Exec argument: quoted with double quotes when it holds a reserved character,
    // with ", `, $ and \ escaped inside the quotes.
    static std::string quoteArgument(const std::string& argument);
    // An Exec value from its arguments, ready for the file (string escapes applied).
    static std::string execValue(const std::vector<std::string>& arguments);
    // The arguments of an Exec value as read (after the string escapes are undone); none
    // when a quote is left open or an escape inside quotes is not one of the four.
    static std::optional<std::vector<std::string>> parseExec(const std::string& value);

    // A value's string escapes applied and undone.
    static std::string escapeValue(const std::string& value);
    static std::string unescapeValue(const std::string& value);
};

} // namespace platform
