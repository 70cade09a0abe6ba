/*
 * Sorts a network link into wifi, wired or none from its name, its hardware type and its sysfs
 * folder. The configured names win over all other tests; then the wireless folders decide, then
 * the hardware type, and last whether the device is virtual. A link whose folder cannot be
 * resolved ends as none.
 */
#include "platform/network/LinkClassifier.h"

#include <linux/if_arp.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace platform {

LinkClassifier::LinkClassifier(std::vector<std::string> wiredNames, std::filesystem::path sysClassNet)
    : wiredNames_(std::move(wiredNames)), sysClassNet_(std::move(sysClassNet)) {}

std::vector<std::string> LinkClassifier::wiredNamesFromEnvironment() {
    std::vector<std::string> names;
    const char* value = std::getenv("VELMORA_WIRED_LINKS");
    if (!value) return names;
    std::stringstream list(value);
    std::string name;
    // "eth0,,eth1" gives two names. Blanks are kept, so "eth0, eth1" would look for a link called
    // " eth1".
    while (std::getline(list, name, ','))
        if (!name.empty()) names.push_back(name);
    return names;
}

LinkClassifier::Kind LinkClassifier::classify(const std::string& name, unsigned short arphrdType) const {
    if (std::find(wiredNames_.begin(), wiredNames_.end(), name) != wiredNames_.end()) return Kind::wired;
    // A link name never holds a slash, but it comes from the kernel's answer: never let it
    // leave the sysfs folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return Kind::none;
    std::error_code error;
    const auto folder = sysClassNet_ / name;
    if (std::filesystem::exists(folder / "wireless", error) || std::filesystem::exists(folder / "phy80211", error))
        return Kind::wifi;
    if (arphrdType != ARPHRD_ETHER) return Kind::none;
    // The sysfs entry is a symbolic link. Resolved, a bridge or veth pair lies under
    // /devices/virtual/, while a hardware card lies under its bus.
    auto device = std::filesystem::canonical(folder, error);
    if (error) return Kind::none;
    if (device.string().find("/devices/virtual/") != std::string::npos) return Kind::none;
    return Kind::wired;
}

} // namespace platform
