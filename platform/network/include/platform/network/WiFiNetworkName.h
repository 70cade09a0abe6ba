#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace platform {

class SystemBusWatcher;

// Stands where the Wi-Fi interface's network name stood: NetworkManager's active access
// point "Ssid" of the device, over the system bus, while NetworkManager runs; otherwise the
// kernel's own answer over nl80211; otherwise none. The name is raw bytes (outside input: callers make it valid text before use).
class WiFiNetworkName {
public:
    // `address`: a private bus for tests; the system bus otherwise.
    explicit WiFiNetworkName(std::optional<std::string> address = std::nullopt);
    ~WiFiNetworkName();

    // The name of the network the device is associated with, or none.
    std::optional<std::string> ssid(const std::string& device);
    // Calls `changed` (on the bus thread) whenever a device's access point may have changed.
    // False without a bus.
    bool watch(std::function<void()> changed);
    std::uint64_t wakeCount() const;

private:
    std::optional<std::string> networkManagerSSID(const std::string& device);

    std::optional<std::string> address_;
    std::mutex mutex_;
    sd_bus* calls_ = nullptr;  // guarded by mutex_
    bool triedBus_ = false;
    std::unique_ptr<SystemBusWatcher> watcher_;
};

} // namespace platform
