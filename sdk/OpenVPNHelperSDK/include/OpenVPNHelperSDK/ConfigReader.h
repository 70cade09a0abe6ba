#pragma once

#include <optional>
#include <string>
#include <vector>

namespace openvpnhelper {

// Hands out the lines of a configuration text one by one. Lines end at a line feed,
// a carriage return (alone or before a line feed), or U+0085, U+2028, U+2029.
class ConfigReader {
public:
    explicit ConfigReader(std::string fileContent);

    const std::string& fileContent() const { return fileContent_; }
    std::size_t lineIndex() const { return lineIndex_; }
    const std::vector<std::string>& lines() const { return lines_; }

    // The next line, trimmed of blanks and tabs, whatever it holds.
    std::optional<std::string> line();
    // The next line that is neither empty nor a "#" comment, trimmed.
    std::optional<std::string> nextLine();

    static std::vector<std::string> splitLines(const std::string& text);
    static std::string trim(const std::string& text);

private:
    std::string fileContent_;
    std::vector<std::string> lines_;
    std::size_t lineIndex_ = 0;
};

} // namespace openvpnhelper
