#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Which links count as a network the user is on: Wi-Fi (the link has a wireless
// directory or a phy80211 link in sysfs), wired (an Ethernet-type link backed by a device,
// not one of the kernel's virtual links), or neither (loopback, tunnels, bridges, veth,
// dummies …). Names in `wiredNames` count as wired whatever they are: a container whose
// only link is a veth, and the tests' namespaces.
class LinkClassifier {
public:
    enum class Kind { none, wifi, wired };

    explicit LinkClassifier(std::vector<std::string> wiredNames = {},
                            std::filesystem::path sysClassNet = "/sys/class/net");

    // The names listed in VELMORA_WIRED_LINKS (comma-separated), if set.
    static std::vector<std::string> wiredNamesFromEnvironment();

    Kind classify(const std::string& name, unsigned short arphrdType) const;
    const std::vector<std::string>& wiredNames() const { return wiredNames_; }

private:
    std::vector<std::string> wiredNames_;
    std::filesystem::path sysClassNet_;
};

} // namespace platform
