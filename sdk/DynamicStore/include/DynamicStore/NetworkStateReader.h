#pragma once

#include "DynamicStore/DynamicStore.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dynamicstore {

// The kind of hardware behind a network service, by the store's "Hardware" text.
enum class HardwareType { wifi, ethernet };
// "AirPort" → wifi, "Ethernet" → ethernet; any other text gives none.
std::optional<HardwareType> hardwareType(const std::string& rawValue);
const char* rawValue(HardwareType type);

// The facts about one service's interface that the application needs.
struct NetworkInterface {
    std::string deviceName;
    std::optional<std::string> displayName;
    std::optional<HardwareType> hardwareType;
    bool linkIsActive = false;
    std::optional<std::string> wifiSSID;
    bool hasRouterProperty = false;

    bool operator==(const NetworkInterface&) const = default;
};

struct NetworkService {
    std::string uuid;
    std::optional<NetworkInterface> interface;  // none without a readable interface set-up

    bool operator==(const NetworkService&) const = default;
};

class NetworkStateReaderInterface {
public:
    virtual ~NetworkStateReaderInterface() = default;
    // The services in the system's service order. Throws the DynamicStoreError of the first
    // store read that failed; no partial list.
    virtual std::vector<NetworkService> readNetworkServices(const std::shared_ptr<DynamicStore>& store) const = 0;
};

// Turns the store's contents into the list of network services in service order. Missing
// or mistyped data never throws: it gives an empty order, a service without interface,
// false flags or absent fields. No state, no caching: at most four reads per service.
class NetworkStateReader : public NetworkStateReaderInterface {
public:
    std::vector<NetworkService> readNetworkServices(const std::shared_ptr<DynamicStore>& store) const override;

    // The name from an "AirPort" dictionary's "ProfileID": the hex after its last full stop,
    // as UTF-8 (ill-formed sequences become U+FFFD); none when a chunk is not hex.
    static std::optional<std::string> nameFromProfileID(const std::string& profileID);
};

} // namespace dynamicstore
