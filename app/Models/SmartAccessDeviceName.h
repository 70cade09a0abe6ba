#pragma once

#include <string>

namespace velmora {

// The name under which this device is reachable through smart remote access.
class SmartAccessDeviceName {
public:
    SmartAccessDeviceName(std::string name, std::string fqdn) : name(std::move(name)), fqdn(std::move(fqdn)) {}

    std::string name;
    std::string fqdn;

    friend bool operator==(const SmartAccessDeviceName&, const SmartAccessDeviceName&) = default;
};

} // namespace velmora
