#pragma once

#include "platform/concurrency/DispatchQueue.h"
#include "platform/network/DynamicStore.h"
#include "platform/network/LinkClassifier.h"
#include "platform/network/NetworkSnapshot.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// Stands where the system's configuration agents stood: publishes the machine's network
// state in the dynamic store, in the keys the application's network observation reads.
// One service per link counted as Wi-Fi or wired (tunnels and virtual links are none); its
// identifier is the link's name.
//
//   "Setup:/Network/Global/IPv4"              {"ServiceOrder": [ids]} by default-route metric
//                                             (IPv4, then IPv6), links without one after
//   "Setup:/Network/Service/<id>/Interface"   {"DeviceName", "Hardware" ("AirPort" or
//                                             "Ethernet"), "UserDefinedName"}
//   "State:/Network/Interface/<dev>/Link"     {"Active"}: up with a carrier
//   "State:/Network/Service/<id>/IPv4"        {"Addresses", "Router"} while it has either
//   "State:/Network/Interface/<dev>/AirPort"  {"SSID_STR"} while a Wi-Fi link has a name
//   "State:/Network/Global/IPv4"              {"PrimaryService", "PrimaryInterface",
//                                             "Router"}: the lowest-metric IPv4 default route
//
// Keys of links that are gone are removed; keys another process owns are left alone.
// Publishing is on the caller's thread and serialized; it has no timer of its own: the
// owner calls it on every rtnetlink batch and every change of a Wi-Fi network name.
class WiFiNetworkName;

class NetworkStateFeeder : public std::enable_shared_from_this<NetworkStateFeeder> {
public:
    // The Wi-Fi network name of a link, as raw bytes, or none.
    using SSIDLookup = std::function<std::optional<std::string>(const std::string& device)>;

    struct Options {
        LinkClassifier classifier;
        NetlinkSocketFactory socketFactory = defaultNetlinkSocketFactory();  // empty: the default
        SSIDLookup ssid;
    };

    NetworkStateFeeder(std::shared_ptr<DynamicStore> store, Options options);
    ~NetworkStateFeeder();

    // Something changed (an rtnetlink batch, a Wi-Fi name): publishes on the feeder's own
    // queue; changes that come while a publish waits are folded into it. Any thread.
    void changed();
    // Follows NetworkManager's devices over the system bus (or the bus at `address`) and
    // publishes when an access point changes; answers the names of Wi-Fi links from there.
    // False without a bus: the names are then none.
    bool followWiFiNames(std::optional<std::string> address = std::nullopt);
    // How many publishes ran, and how often the Wi-Fi bus thread woke (for the idle check).
    std::uint64_t publishCount() const { return publishes_; }
    std::uint64_t wifiWakeCount() const;
    // Waits until the queued publish (if any) has run.
    void flush();

    // Reads the kernel's state and brings the store in line. Throws nothing; false when
    // the state could not be read or the store refused a write (logged).
    bool publish();

    // The keys and values for one reading of the kernel's state.
    static std::map<std::string, nlohmann::json> keys(const NetworkSnapshot& snapshot, const LinkClassifier& classifier,
                                                      const SSIDLookup& ssid);
    // "State:/Network/Global/IPv4" for one reading: the IPv4 default route with the lowest
    // metric, whatever its link ({"PrimaryService", "PrimaryInterface", "Router"}); none
    // without one. The DNS tool publishes this one key the same way before it sets DNS.
    static std::optional<nlohmann::json> primaryService(const NetworkSnapshot& snapshot);
    // Whether a key is one this feeder writes (and so removes when it is not wanted).
    static bool isFedKey(const std::string& key);

    // Network names are outside input: ill-formed UTF-8 becomes U+FFFD.
    static std::string validUTF8(const std::string& bytes);

private:
    std::shared_ptr<DynamicStore> store_;
    Options options_;
    std::mutex mutex_;
    QueuePtr queue_;
    std::atomic<bool> pending_{false};
    std::atomic<std::uint64_t> publishes_{0};
    std::shared_ptr<WiFiNetworkName> wifi_;
};

} // namespace platform
