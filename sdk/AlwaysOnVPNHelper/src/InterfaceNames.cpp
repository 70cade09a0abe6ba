/*
 * Decides which network interface names count as tunnels and lists those present on the machine in
 * sorted order. Names must pass a length and character check before their prefix is compared.
 */
#include "AlwaysOnVPNHelper/InterfaceNames.h"

#include <net/if.h>

#include <algorithm>
#include <array>

namespace alwayson {

bool InterfaceNames::isValidName(const std::string& name) {
    // Linux stores an interface name in 16 bytes including the terminating NUL, which leaves 15
    // characters.
    if (name.empty() || name.size() > 15) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '-';
    });
}

bool InterfaceNames::isTunnelInterfaceName(const std::string& name) {
    static constexpr std::array<const char*, 6> prefixes = {"tun", "utun", "ipsec", "tap", "ppp", "ferrowave"};
    if (!isValidName(name)) return false;
    // rfind() from position 0 can match only at the start: "tun0" passes, "mytun0" does not.
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return name.rfind(p, 0) == 0; });
}

std::vector<std::string> InterfaceNames::presentTunnelInterfaces() {
    std::vector<std::string> names;
    if (auto* list = ::if_nameindex()) {
        for (auto* entry = list; entry->if_index != 0 && entry->if_name; ++entry)
            if (isTunnelInterfaceName(entry->if_name)) names.emplace_back(entry->if_name);
        ::if_freenameindex(list);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace alwayson
