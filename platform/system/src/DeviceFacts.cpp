/*
 * Answers questions about the machine and its system: serial number, model, versions, host name
 * and an identifier that differs per application. Text files are read under root_, while uname,
 * sysconf, gethostname and itemExists ask the running system whatever root_ is. Small parsers turn
 * file text into trimmed lines, key-value maps or numbers, and the methods build on them. Nothing
 * is cached, so each call reads again and the calls need no order.
 */
#include "platform/system/DeviceFacts.h"

#include "platform/base/Crypto.h"
#include "platform/text/TextHelpers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <vector>
#include <sys/utsname.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {
// Looks at the first line alone: when that is blank the result is nullopt, even if later lines
// hold text. A caller therefore never gets an empty string.
std::optional<std::string> readFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    auto trimmed = TextHelpers::trimming(line, TextHelpers::CharacterSet::whitespacesAndNewlines);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// Values firmware vendors leave in place of a real one; many machines share them.
bool isPlaceholder(const std::string& value) {
    // Entries must be in lower case, since the value is lowered before it is compared.
    static constexpr std::array<std::string_view, 14> placeholders{
        "none", "n/a", "na", "null", "not specified", "not applicable", "not available", "default string",
        "to be filled by o.e.m.", "system serial number", "chassis serial number", "system product name",
        "0123456789", "invalid"};
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(placeholders.begin(), placeholders.end(), lower) != placeholders.end()) {
        return true;
    }
    // "0000000000", "XXXXXXXX", "........."
    return std::all_of(lower.begin(), lower.end(), [&](char c) { return c == lower.front(); });
}

// KEY=value files of systemd (os-release, machine-info): values may be quoted with double
// quotes (backslash escapes) or single quotes (taken literally); "#" starts a comment line.
std::map<std::string, std::string> readEnvironmentFile(const fs::path& path) {
    // An unreadable file gives an empty map, the same as a file without any usable line; callers
    // use that to try a second path.
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto trimmed = TextHelpers::trimming(line, TextHelpers::CharacterSet::whitespacesAndNewlines);
        const auto equals = trimmed.find('=');
        if (trimmed.empty() || trimmed.front() == '#' || equals == std::string::npos || equals == 0) {
            continue;
        }
        const auto key = trimmed.substr(0, equals);
        const std::string_view raw = std::string_view(trimmed).substr(equals + 1);
        std::string value;
        // The quote character that is open now, or 0 outside quotes. Quotes are dropped from the
        // value, and the other kind inside an open pair is ordinary text: "it's" gives it's.
        char quote = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            const char c = raw[i];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else if (quote != '\'' && c == '\\' && i + 1 < raw.size()) {
                // Drops the backslash and keeps the next character as it is, so \" gives a quote
                // that does not close the value. A backslash at the very end has nothing to escape
                // and is kept.
                value.push_back(raw[++i]);
            } else {
                value.push_back(c);
            }
        }
        // A key given twice keeps its last value.
        values[key] = value;
    }
    return values;
}

std::optional<utsname> systemName() {
    utsname name{};
    if (uname(&name) != 0) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> nonEmpty(std::string value) {
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}
} // namespace

DeviceFacts::DeviceFacts(fs::path root) : root_(std::move(root)) {}

std::optional<std::string> DeviceFacts::firmwareValue(const char* name) const {
    // The parts joined to root_ have no leading slash; an absolute one would replace root_ instead
    // of extending it.
    auto value = readFirstLine(root_ / "sys/class/dmi/id" / name);
    if (!value || isPlaceholder(*value)) {
        return std::nullopt;
    }
    return value;
}

// Linux normally lets only root read this entry, so an ordinary user gets nullopt here.
std::optional<std::string> DeviceFacts::serialNumber() const { return firmwareValue("product_serial"); }

// Derives a stable identifier in UUID form from the machine id and the application's 16 bytes. The
// same pair gives the same text each time, and another application gets an unrelated one.
std::optional<std::string> DeviceFacts::machineSpecificIdentifier(const std::array<std::uint8_t, 16>& application) const {
    // systemd's format: 32 lower-case hex digits on one line.
    auto text = readFirstLine(root_ / "etc/machine-id");
    if (!text || text->size() != 32 || text->find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    auto machine = Crypto::fromHex(*text);
    if (!machine || std::all_of(machine->begin(), machine->end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    // The machine id is the HMAC key and the application the message. Swapping them, or changing
    // the steps below, would change every identifier already handed out.
    auto digest = Crypto::hmacSha256(*machine, application);
    // Sets the UUID version to 4 and, in the next line, the variant bits to 10. For example 0xAB
    // becomes 0x4B in byte 6, and 0xFF becomes 0xBF in byte 8.
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0F) | 0x40);
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3F) | 0x80);
    std::string hex = Crypto::hex(std::span<const std::uint8_t>(digest.data(), 16));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Sixteen bytes are 32 digits, cut into groups of 8, 4, 4, 4 and 12.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

// Goes from the most telling name to the least: product, then mainboard, then only the processor
// architecture.
std::optional<std::string> DeviceFacts::model() const {
    if (auto product = firmwareValue("product_name")) {
        return product;
    }
    if (auto board = firmwareValue("board_name")) {
        return board;
    }
    return architecture();
}

std::optional<std::string> DeviceFacts::architecture() const {
    auto name = systemName();
    return name ? nonEmpty(name->machine) : std::nullopt;
}

int DeviceFacts::activeProcessorCount() const {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; the result is at least 1, so it can be used as a
    // divisor or thread count.
    return online > 0 ? static_cast<int>(online) : 1;
}

std::optional<std::string> DeviceFacts::osVersion() const {
    auto release = readEnvironmentFile(root_ / "etc/os-release");
    if (release.empty()) {
        release = readEnvironmentFile(root_ / "usr/lib/os-release");
    }
    // Indexing a missing key yields an empty string, which leads on to NAME and then to the kernel
    // alone.
    std::string distribution = release["PRETTY_NAME"];
    if (distribution.empty()) {
        distribution = release["NAME"];
    }
    const auto name = systemName();
    const std::string kernel = name ? std::string(name->release) : std::string();
    if (distribution.empty()) {
        return kernel.empty() ? std::nullopt : std::optional<std::string>("Linux " + kernel);
    }
    return kernel.empty() ? distribution : distribution + ", kernel " + kernel;
}

// Makes exactly three numbers out of a release text, with zeros for what is absent:
// "6.8.0-45-generic" gives "6.8.0", "6.10" gives "6.10.0", and text without a leading digit gives
// "0.0.0".
std::string DeviceFacts::versionNumbers(const std::string& release) {
    long parts[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int part = 0; part < 3; ++part) {
        if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
        long value = 0;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
            value = value * 10 + (release[i] - '0');
            // Capped at each digit, so a long run of digits cannot overflow the next
            // multiplication.
            if (value > 1000000) value = 1000000;
            ++i;
        }
        parts[part] = value;
        if (i < release.size() && release[i] == '.') {
            ++i;
        } else {
            break;
        }
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string DeviceFacts::systemVersionNumbers() {
    auto name = systemName();
    return versionNumbers(name ? std::string(name->release) : std::string());
}

namespace {
// Up to three dotted decimal numbers at the start of text; nothing when it does not start
// with a digit. "12" gives {12}, "12.7" {12, 7}, "11.0-beta" {11, 0}.
std::vector<std::int64_t> leadingNumbers(const std::string& text) {
    std::vector<std::int64_t> numbers;
    std::size_t i = 0;
    while (numbers.size() < 3 && i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        std::int64_t value = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Capped at each digit for the same reason as in versionNumbers.
            value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), 1000000000);
            ++i;
        }
        numbers.push_back(value);
        if (i < text.size() && text[i] == '.') {
            ++i;
        } else {
            break;
        }
    }
    return numbers;
}
} // namespace

std::optional<std::array<std::int64_t, 3>> DeviceFacts::systemVersion() const {
    auto release = readEnvironmentFile(root_ / "etc/os-release");
    if (release.empty()) {
        release = readEnvironmentFile(root_ / "usr/lib/os-release");
    }
    auto numbers = leadingNumbers(release["VERSION_ID"]);
    if (numbers.empty()) {
        return std::nullopt;
    }
    // VERSION_ID may hold only the major number. With "12" there and "12.7" in debian_version, the
    // second has more parts and the same first one, so the result is 12, 7, 0. A text such as
    // "trixie/sid" gives no numbers and changes nothing.
    if (auto debian = readFirstLine(root_ / "etc/debian_version")) {
        auto finer = leadingNumbers(*debian);
        if (finer.size() > numbers.size() && finer.front() == numbers.front()) {
            numbers = finer;
        }
    }
    std::array<std::int64_t, 3> version{0, 0, 0};
    // leadingNumbers stops at three numbers, so the copy fits the array; the rest stay zero.
    std::copy(numbers.begin(), numbers.end(), version.begin());
    return version;
}

// Three answers: true, false, or nullopt when the path is not usable or the system would not tell,
// as when a folder may not be searched.
std::optional<bool> DeviceFacts::itemExists(const std::string& absolutePath) {
    const fs::path path(absolutePath);
    if (absolutePath.empty() || !path.is_absolute() || absolutePath.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::error_code error;
    // Does not follow a final symbolic link, so a dangling link still counts as existing.
    const auto status = fs::symlink_status(path, error);
    // Tested before the error, because a missing item can set the error code as well and would
    // otherwise come out as nullopt.
    if (status.type() == fs::file_type::not_found) {
        return false;
    }
    if (error) {
        return std::nullopt;
    }
    return true;
}

std::optional<std::string> DeviceFacts::hostName() const {
    std::array<char, 256> name{};
    // One byte is held back and stays zero: gethostname need not terminate a name it cuts short.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return std::nullopt;
    }
    return nonEmpty(name.data());
}

// Prefers the free-form name from machine-info, and falls back to the network host name when that
// is missing or blank.
std::optional<std::string> DeviceFacts::localizedHostName() const {
    auto info = readEnvironmentFile(root_ / "etc/machine-info");
    auto pretty = TextHelpers::trimming(info["PRETTY_HOSTNAME"], TextHelpers::CharacterSet::whitespacesAndNewlines);
    if (!pretty.empty()) {
        return pretty;
    }
    return hostName();
}

} // namespace platform
