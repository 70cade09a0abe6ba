#pragma once

#include "DynamicStore/NetworkStateReader.h"

#include "platform/concurrency/Publisher.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One service whose link is up, in the system's service order.
struct ActiveInterface {
    std::string serviceUUID;
    std::string interfaceName;
    std::optional<dynamicstore::HardwareType> hardwareType;
    std::optional<std::string> wifiSSID;  // only for Wi-Fi, when the name is known

    bool operator==(const ActiveInterface&) const = default;
};

class ActiveInterfaceProviding {
public:
    virtual ~ActiveInterfaceProviding() = default;
    virtual std::vector<ActiveInterface> currentState() const = 0;
    // The current list first, then every list assigned afterwards.
    virtual platform::Publisher<std::vector<ActiveInterface>> currentStatePublisher() const = 0;
};

} // namespace velmora
