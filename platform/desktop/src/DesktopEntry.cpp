/*
 * Reads and writes the text of freedesktop desktop-entry files and the command lines inside them.
 * Two layers of escaping are kept apart: one for string values and one for Exec arguments. When
 * writing, execValue quotes the arguments first and escapes the joined line after that. When
 * reading, read undoes the value escapes and parseExec then undoes the quoting, so the two must
 * run in that order.
 */
#include "platform/desktop/DesktopEntry.h"

#include <fstream>
#include <sstream>

namespace platform {

namespace {
constexpr std::string_view reservedCharacters = " \t\n\"'\\><~|&;$*?#()`";

// The end is also stripped of a carriage return, so files with CRLF line ends read the same as
// others.
std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}
} // namespace

std::string DesktopEntry::escapeValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string DesktopEntry::unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            // Not a string escape: left for the Exec rules (inside quotes) to read.
            out += '\\';
            out += next;
        }
    }
    return out;
}

// Gives nullopt when the file cannot be opened or has no [Desktop Entry] group; a group without
// keys gives an empty map. Keys of other groups are skipped.
std::optional<std::map<std::string, std::string>> DesktopEntry::read(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    bool sawGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        auto text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        if (text.front() == '[') {
            inGroup = text == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        auto key = trimmed(text.substr(0, equals));
        // The first occurrence of a key counts.
        keys.emplace(key, unescapeValue(trimmed(text.substr(equals + 1))));
    }
    if (!sawGroup) return std::nullopt;
    return keys;
}

std::string DesktopEntry::quoteArgument(const std::string& argument) {
    // An empty argument has to be written as "" or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(reservedCharacters) == std::string::npos) return argument;
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string DesktopEntry::execValue(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line += ' ';
        line += quoteArgument(argument);
    }
    // The backslashes added by quoting are doubled here: the argument a$b becomes "a\$b" and is
    // stored as "a\\$b".
    return escapeValue(line);
}

// Expects a value already passed through unescapeValue. Gives nullopt for an unclosed quote or,
// inside quotes, a backslash before anything but a double quote, backtick, dollar or backslash.
std::optional<std::vector<std::string>> DesktopEntry::parseExec(const std::string& value) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted) {
            if (c == '\\') {
                if (i + 1 == value.size()) return std::nullopt;
                char next = value[++i];
                if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
                current += next;
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArgument) {
                arguments.push_back(current);
                current.clear();
                inArgument = false;
            }
            continue;
        }
        // Set before the quote is looked at, so that "" yields an empty argument. Quotes may also
        // open in the middle of an argument: a"b c" reads as the single argument ab c.
        inArgument = true;
        if (c == '"') {
            quoted = true;
        } else {
            current += c;
        }
    }
    if (quoted) return std::nullopt;
    if (inArgument) arguments.push_back(current);
    return arguments;
}

} // namespace platform
