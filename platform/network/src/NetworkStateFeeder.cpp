/*
 * Mirrors the kernel's network state into a key-value store under Setup: and State: keys. A change
 * marks work as pending and queues one publish on a serial queue; the publish takes a new
 * snapshot, derives the complete set of wanted keys, removes its own stale keys and writes the
 * rest. Wi-Fi names come through an optional lookup that is plugged in later and triggers
 * publishes of its own. One mutex keeps publishes apart and guards the options they read.
 */
#include "platform/network/NetworkStateFeeder.h"

#include "platform/base/PlatformLog.h"
#include "platform/network/WiFiNetworkName.h"

#include <netinet/in.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <tuple>

namespace platform {

namespace {

// Tells the keys this feeder owns from others in the same store. [^/]+ stands for one path
// segment, so "State:/Network/Interface/wlan0/Link" matches and
// "State:/Network/Interface/wlan0/IPv4" does not. A key written by keys() but absent here would
// never be cleaned up.
const std::regex& fedKeyPattern() {
    static const std::regex pattern(
        "Setup:/Network/Global/IPv4|State:/Network/Global/IPv4|Setup:/Network/Service/[^/]+/Interface|"
        "State:/Network/Service/[^/]+/IPv4|State:/Network/Interface/[^/]+/(Link|AirPort)",
        std::regex::extended);
    return pattern;
}

// Decodes one UTF-8 sequence at `i`; its length, or 0 when it is ill-formed.
size_t sequenceLength(const std::string& s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t min;
    uint32_t cp;
    if ((lead & 0xE0) == 0xC0) { length = 2; min = 0x80; cp = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; min = 0x800; cp = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; min = 0x10000; cp = lead & 0x07; }
    else return 0;
    // A sequence cut off by the end of the string is ill-formed; this check also keeps the loop
    // below inside the string.
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. The bytes C0 AF decode to 0x2F,
    // below the minimum of 0x80 for two bytes, and are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string NetworkStateFeeder::validUTF8(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        size_t length = sequenceLength(bytes, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Only one byte is skipped, so valid text right after a broken sequence survives: E2
            // 82 41 becomes two replacement characters and "A".
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

NetworkStateFeeder::NetworkStateFeeder(std::shared_ptr<DynamicStore> store, Options options)
    : store_(std::move(store)), options_(std::move(options)), queue_(DispatchQueue::makeSerial("NetworkStateFeeder")) {
    // Options built field by field ({classifier, {}, {}}) leave the factory empty: that
    // means the default socket, never a feeder that cannot read anything.
    if (!options_.socketFactory) options_.socketFactory = defaultNetlinkSocketFactory();
}

NetworkStateFeeder::~NetworkStateFeeder() { wifi_.reset(); }

// Folds a burst of changes into one publish: while one is queued, further calls return at once.
// The weak reference lets the feeder go away with work still queued.
void NetworkStateFeeder::changed() {
    if (pending_.exchange(true)) return;
    std::weak_ptr<NetworkStateFeeder> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before publishing, so a change that arrives during the reading queues another
        // round instead of being lost.
        self->pending_ = false;
        self->publish();
    });
}

// The queue is serial, so this empty block runs only once the publishes queued before it are done.
void NetworkStateFeeder::flush() { queue_->sync([] {}); }

std::uint64_t NetworkStateFeeder::wifiWakeCount() const { return wifi_ ? wifi_->wakeCount() : 0; }

// Returns whether name changes are being watched. The lookup is installed even when they are not,
// since a name can still be read at the next publish.
bool NetworkStateFeeder::followWiFiNames(std::optional<std::string> address) {
    auto wifi = std::make_shared<WiFiNetworkName>(std::move(address));
    std::weak_ptr<NetworkStateFeeder> weak = weak_from_this();
    bool watching = wifi->watch([weak] {
        if (auto self = weak.lock()) self->changed();
    });
    {
        // publish() reads options_ under this mutex, so the lookup must not be swapped without it.
        std::lock_guard lock(mutex_);
        wifi_ = wifi;
        std::weak_ptr<WiFiNetworkName> names = wifi;
        options_.ssid = [names](const std::string& device) -> std::optional<std::string> {
            auto source = names.lock();
            return source ? source->ssid(device) : std::nullopt;
        };
    }
    // Runs after the lookup is in place and so covers a signal that came before it and was
    // published without a name.
    changed();
    return watching;
}

bool NetworkStateFeeder::isFedKey(const std::string& key) { return std::regex_match(key, fedKeyPattern()); }

// Derives all keys from one snapshot and leaves the store alone. Links classified as none get no
// keys of their own.
std::map<std::string, nlohmann::json> NetworkStateFeeder::keys(const NetworkSnapshot& snapshot,
                                                              const LinkClassifier& classifier, const SSIDLookup& ssid) {
    using json = nlohmann::json;
    std::map<std::string, json> keys;
    struct Ranked {
        uint64_t ipv4;
        uint64_t ipv6;
        int index;
        std::string name;
    };
    std::vector<Ranked> services;
    // Larger than any 32-bit metric, so a link without a default route sorts behind even one with
    // metric 4294967295.
    constexpr uint64_t none = std::numeric_limits<uint64_t>::max();
    for (const auto& link : snapshot.links) {
        auto kind = classifier.classify(link.name, link.type);
        if (kind == LinkClassifier::Kind::none) continue;
        const bool wifi = kind == LinkClassifier::Kind::wifi;
        keys["Setup:/Network/Service/" + link.name + "/Interface"] =
            json{{"DeviceName", link.name}, {"Hardware", wifi ? "AirPort" : "Ethernet"}, {"UserDefinedName", link.name}};
        keys["State:/Network/Interface/" + link.name + "/Link"] = json{{"Active", link.running}};

        json ipv4 = json::object();
        json addresses = json::array();
        for (const auto& a : snapshot.addresses)
            if (a.index == link.index && a.family == AF_INET) addresses.push_back(a.text);
        if (!addresses.empty()) ipv4["Addresses"] = addresses;
        std::optional<uint32_t> bestMetric;
        for (const auto& r : snapshot.routes) {
            if (r.index != link.index || r.family != AF_INET) continue;
            // A default route without a gateway does not set Router; among those with one, the
            // lowest metric wins.
            if (r.gateway && (!bestMetric || r.metric < *bestMetric)) {
                ipv4["Router"] = *r.gateway;
                bestMetric = r.metric;
            }
        }
        // With neither address nor router the key is left out, which makes publish() remove an
        // earlier one.
        if (!ipv4.empty()) keys["State:/Network/Service/" + link.name + "/IPv4"] = ipv4;

        if (wifi && ssid) {
            if (auto name = ssid(link.name); name && !name->empty())
                keys["State:/Network/Interface/" + link.name + "/AirPort"] = json{{"SSID_STR", validUTF8(*name)}};
        }
        auto v4 = snapshot.defaultRouteMetric(link.index, AF_INET);
        auto v6 = snapshot.defaultRouteMetric(link.index, AF_INET6);
        services.push_back({v4 ? *v4 : none, v6 ? *v6 : none, link.index, link.name});
    }
    // Orders by IPv4 metric, then IPv6 metric, then index. With eth0 at 100, wlan0 at 600 and eth1
    // without a route, the order is eth0, wlan0, eth1.
    std::stable_sort(services.begin(), services.end(), [](const Ranked& a, const Ranked& b) {
        return std::tie(a.ipv4, a.ipv6, a.index) < std::tie(b.ipv4, b.ipv6, b.index);
    });
    json order = json::array();
    for (const auto& s : services) order.push_back(s.name);
    keys["Setup:/Network/Global/IPv4"] = json{{"ServiceOrder", order}};

    if (auto primary = primaryService(snapshot)) keys["State:/Network/Global/IPv4"] = *primary;
    return keys;
}

std::optional<nlohmann::json> NetworkStateFeeder::primaryService(const NetworkSnapshot& snapshot) {
    return snapshot.primaryService();
}

// False means the state could not be read, which leaves the store untouched, or that writing
// failed, possibly after some keys were already changed.
bool NetworkStateFeeder::publish() {
    std::lock_guard lock(mutex_);
    ++publishes_;
    std::map<std::string, nlohmann::json> wanted;
    try {
        wanted = keys(NetworkSnapshot::read(options_.socketFactory), options_.classifier, options_.ssid);
    } catch (const std::exception& e) {
        PlatformLog::error(std::string("[NetworkStateFeeder] Cannot read the network state: ") + e.what());
        return false;
    }
    try {
        // Removes what an unplugged adapter or a lost address left behind. Keys outside the
        // pattern belong to others and stay.
        for (const auto& [key, value] : store_->copyAll()) {
            if (isFedKey(key) && !wanted.count(key)) store_->removeValue(key);
        }
        // The order last, so that a reader that follows it finds every service's keys.
        for (const auto& [key, value] : wanted)
            if (key != "Setup:/Network/Global/IPv4") store_->setValue(key, value);
        // at() finds its key because keys() writes the order even when there are no services.
        store_->setValue("Setup:/Network/Global/IPv4", wanted.at("Setup:/Network/Global/IPv4"));
    } catch (const std::exception& e) {
        PlatformLog::error(std::string("[NetworkStateFeeder] Cannot publish the network state: ") + e.what());
        return false;
    }
    return true;
}

} // namespace platform
