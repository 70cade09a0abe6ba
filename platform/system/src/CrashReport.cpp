/*
 * Turns the text of a crash report back into a CrashReport and renders it as the JSON to send.
 * parse is strict: the header comes first, "end" comes last, and signal, address, version and
 * thread each appear exactly once, or nothing is returned. Frame and map lines may come in any
 * order among them, so addresses are matched to modules only after the last line is read.
 */
#include "platform/system/CrashReport.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <set>
#include <sstream>

namespace platform {

namespace {

// Accepts bare digits only: no sign, space or upper-case hexadecimal. value is written only on
// success, so a failed call leaves it as it was.
bool parseNumber(const std::string& text, int base, std::uint64_t& value) {
    if (text.empty() || text.size() > 18) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        if (digit >= base) return false;
        result = result * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    value = result;
    return true;
}

bool parseHex(const std::string& text, std::uint64_t& value) {
    // rfind from position 0 tests the prefix alone. A lone "0x" fails, as parseNumber refuses the
    // empty rest.
    return text.rfind("0x", 0) == 0 && parseNumber(text.substr(2), 16, value);
}

struct Mapping {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t fileOffset = 0;
    std::string module;
};

// "start-end perms offset dev inode [path]", as the kernel writes it.
std::optional<Mapping> parseMapping(const std::string& line) {
    std::istringstream in(line);
    std::string range, perms, offset, device, inode;
    if (!(in >> range >> perms >> offset >> device >> inode)) return std::nullopt;
    std::string path;
    // The path may be absent, as for anonymous memory, and then stays empty. Reading to the end of
    // the line keeps a path with spaces whole.
    std::getline(in >> std::ws, path);
    auto dash = range.find('-');
    Mapping m;
    // The end is exclusive, so an empty or reversed range is refused as malformed.
    if (dash == std::string::npos || !parseNumber(range.substr(0, dash), 16, m.start) ||
        !parseNumber(range.substr(dash + 1), 16, m.end) || m.end <= m.start || !parseNumber(offset, 16, m.fileOffset))
        return std::nullopt;
    // Only the file's name: its folder may carry the member's name or home.
    auto slash = path.rfind('/');
    // "/usr/lib/libc.so.6" becomes "libc.so.6"; a name without a slash, such as "[heap]", stays
    // whole.
    m.module = slash == std::string::npos ? path : path.substr(slash + 1);
    return m;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::optional<CrashReport> CrashReport::parse(const std::string& text) {
    if (text.size() > maxFileBytes) return std::nullopt;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != header) return std::nullopt;
    CrashReport report;
    std::vector<Mapping> maps;
    std::set<std::string> seen;
    bool ended = false;
    while (std::getline(in, line)) {
        if (ended) return std::nullopt;  // nothing after the end
        if (line == "end") {
            ended = true;
            continue;
        }
        auto space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        const auto key = line.substr(0, space);
        const auto value = line.substr(space + 1);
        std::uint64_t number = 0;
        if (key == "frame") {
            if (static_cast<int>(report.frames.size()) >= maxFrames || !parseHex(value, number)) return std::nullopt;
            // Until a mapping is found the module is empty and the offset equals the address; a
            // frame outside all mappings keeps these values.
            report.frames.push_back({number, "", number});
            continue;
        }
        if (key == "map") {
            auto mapping = parseMapping(value);
            if (!mapping || static_cast<int>(maps.size()) >= maxMaps) return std::nullopt;
            maps.push_back(*mapping);
            continue;
        }
        // Frames and maps have left the loop body by now, so a key seen twice here is a repeated
        // single-value line.
        if (!seen.insert(key).second) return std::nullopt;
        if (key == "signal") {
            if (!parseNumber(value, 10, number) || number == 0 || number > 64) return std::nullopt;
            report.signal = static_cast<int>(number);
        } else if (key == "address") {
            if (!parseHex(value, number)) return std::nullopt;
            report.faultAddress = number;
        } else if (key == "version") {
            if (value.empty() || value.size() > 64) return std::nullopt;
            // Printable ASCII only, spaces included: the value is everything after the line's
            // first space.
            for (unsigned char c : value)
                if (c < 0x20 || c >= 0x7f) return std::nullopt;
            report.version = value;
        } else if (key == "thread") {
            if (!parseNumber(value, 10, number) || number == 0 || number > 0x3fffffff) return std::nullopt;
            report.threadId = static_cast<long>(number);
        } else {
            return std::nullopt;
        }
    }
    // An unknown key has already ended the parse, so four distinct keys can only be the four
    // required ones. A report cut off before "end" fails here.
    if (!ended || seen.size() != 4) return std::nullopt;
    for (auto& frame : report.frames) {
        for (const auto& m : maps) {
            if (frame.address >= m.start && frame.address < m.end) {
                frame.module = m.module;
                // Converts a run-time address into a place in the file, which does not depend on
                // where the module was loaded. With a mapping 0x1000-0x3000 at file offset 0x2000,
                // address 0x1234 gives 0x234 + 0x2000 = 0x2234.
                frame.offset = frame.address - m.start + m.fileOffset;
                break;
            }
        }
    }
    return report;
}

// Addresses go out as hexadecimal strings because many JSON readers hold numbers as doubles, which
// lose exactness above 2^53.
std::string CrashReport::json() const {
    nlohmann::json frames = nlohmann::json::array();
    for (const auto& f : this->frames)
        frames.push_back({{"address", hex(f.address)}, {"module", f.module}, {"offset", hex(f.offset)}});
    nlohmann::json body{{"signal", signal},
                        {"signal_name", signalName(signal)},
                        {"fault_address", hex(faultAddress)},
                        {"version", version},
                        {"thread_id", threadId},
                        {"frames", frames}};
    return body.dump();
}

std::string CrashReport::signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    // parse lets through any signal from 1 to 64, so others arrive here; the report then carries
    // an empty name beside the number.
    default: return "";
    }
}

} // namespace platform
