#include "OpenVPNHelperSDK/ConfigReader.h"

namespace openvpnhelper {

ConfigReader::ConfigReader(std::string fileContent) : fileContent_(std::move(fileContent)), lines_(splitLines(fileContent_)) {}

std::vector<std::string> ConfigReader::splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    bool any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        std::size_t skip = 0;
        if (c == '\n') {
            skip = 1;
        } else if (c == '\r') {
            skip = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x85) {
            skip = 2;  // U+0085
        } else if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            skip = 3;  // U+2028, U+2029
        }
        if (skip) {
            lines.push_back(current);
            current.clear();
            any = false;
            i += skip - 1;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) lines.push_back(current);
    return lines;
}

std::string ConfigReader::trim(const std::string& text) {
    std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    std::size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

std::optional<std::string> ConfigReader::line() {
    if (lineIndex_ >= lines_.size()) return std::nullopt;
    return trim(lines_[lineIndex_++]);
}

std::optional<std::string> ConfigReader::nextLine() {
    while (auto l = line()) {
        if (l->empty() || (*l)[0] == '#') continue;
        return l;
    }
    return std::nullopt;
}

} // namespace openvpnhelper
