#include "Core/DesktopEnvironment.h"

#include <algorithm>
#include <array>
#include <map>

extern char** environ;

namespace velmora {

namespace {

// The folders a desktop program finds its profile and settings under.
constexpr std::array<const char*, 5> kMemberFolders{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                                    "XDG_CACHE_HOME"};

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool isMemberFolder(const std::string& name) {
    return std::any_of(kMemberFolders.begin(), kMemberFolders.end(), [&](const char* folder) { return name == folder; });
}

} // namespace

std::vector<std::string> DesktopEnvironment::forDesktopPrograms(const std::vector<std::string>& own) {
    const std::string marker = prefix;
    // The member's folders, as Velmora's starter named them; only absolute folders count
    // (a relative one would be read against whatever folder the program starts in).
    std::map<std::string, std::string> member;
    for (const auto& entry : own) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos || entry.compare(0, marker.size(), marker) != 0) continue;
        const auto name = entry.substr(marker.size(), equals - marker.size());
        const auto value = entry.substr(equals + 1);
        if (isMemberFolder(name) && !value.empty() && value.front() == '/') member[name] = value;
    }
    const bool replace = member.count("HOME") > 0;

    std::vector<std::string> result;
    result.reserve(own.size());
    for (const auto& entry : own) {
        const auto name = nameOf(entry);
        if (name.compare(0, marker.size(), marker) == 0) continue;
        if (replace && isMemberFolder(name)) continue;
        result.push_back(entry);
    }
    if (replace) {
        for (const char* folder : kMemberFolders) {
            if (auto found = member.find(folder); found != member.end()) result.push_back(found->first + "=" + found->second);
        }
    }
    return result;
}

std::vector<std::string> DesktopEnvironment::current() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

} // namespace velmora
