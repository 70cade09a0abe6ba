/*
 * Reads the global service order, then for each listed service its interface set-up, link, IPv4
 * and Wi-Fi entries, and merges them into NetworkService records. The set-up comes first because
 * its device name forms the keys of the link and Wi-Fi reads. The helpers turn absent or mistyped
 * data into nullopt, while a DynamicStoreError from getValue passes straight through and ends the
 * whole read.
 */
#include "DynamicStore/NetworkStateReader.h"

#include <platform/network/NetworkStateFeeder.h>

namespace dynamicstore {

namespace {

using json = nlohmann::json;

std::optional<json> dictionary(const std::shared_ptr<DynamicStore>& store, const DynamicStoreKey& key) {
    auto value = store->getValue(key);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> text(const std::optional<json>& dict, const char* entry) {
    if (!dict) return std::nullopt;
    auto it = dict->find(entry);
    if (it == dict->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// One chunk of one or two hex digits with an optional sign, as one byte.
std::optional<unsigned char> hexByte(const std::string& chunk) {
    size_t i = 0;
    bool negative = false;
    if (chunk[0] == '+' || chunk[0] == '-') {
        negative = chunk[0] == '-';
        i = 1;
    }
    if (i >= chunk.size()) return std::nullopt;
    unsigned value = 0;
    for (; i < chunk.size(); ++i) {
        char c = chunk[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // At most two digits arrive here, so the value cannot exceed a byte: "FF" gives 15 * 16 +
        // 15 = 255.
        value = value * 16 + digit;
    }
    // A negative byte is refused, so "-1" gives none, while "-0" and "+7" pass as 0 and 7.
    if (negative && value != 0) return std::nullopt;
    return static_cast<unsigned char>(value);
}

std::optional<std::string> wifiName(const std::shared_ptr<DynamicStore>& store, const std::string& deviceName) {
    auto airport = dictionary(store, DynamicStoreKey::interfaceAirPort(deviceName));
    if (!airport) return std::nullopt;
    // The plain name wins; if it is absent, mistyped or empty, the name encoded in the profile
    // identifier is tried instead.
    if (auto name = text(airport, "SSID_STR"); name && !name->empty()) return name;
    auto profile = text(airport, "ProfileID");
    if (!profile || profile->empty()) return std::nullopt;
    return NetworkStateReader::nameFromProfileID(*profile);
}

std::optional<NetworkInterface> readInterface(const std::shared_ptr<DynamicStore>& store, const std::string& serviceId) {
    auto setup = dictionary(store, DynamicStoreKey::serviceInterface(serviceId));
    if (!setup) return std::nullopt;
    auto deviceName = text(setup, "DeviceName");
    // Without a device name there is nothing to look up, so the service is listed without an
    // interface and its other entries are not read.
    if (!deviceName) return std::nullopt;
    auto hardware = text(setup, "Hardware");

    NetworkInterface interface;
    interface.deviceName = *deviceName;
    if (auto link = dictionary(store, DynamicStoreKey::interfaceLink(*deviceName))) {
        auto active = link->find("Active");
        // The type is tested before get<bool>, which throws on other types; a number 1 therefore
        // counts as inactive.
        interface.linkIsActive = active != link->end() && active->is_boolean() && active->get<bool>();
    }
    interface.hasRouterProperty = text(dictionary(store, DynamicStoreKey::serviceIPv4(serviceId)), "Router").has_value();
    interface.wifiSSID = wifiName(store, *deviceName);
    interface.displayName = text(setup, "UserDefinedName");
    interface.hardwareType = hardware ? hardwareType(*hardware) : std::nullopt;
    return interface;
}

} // namespace

std::optional<HardwareType> hardwareType(const std::string& raw) {
    if (raw == "AirPort") return HardwareType::wifi;
    if (raw == "Ethernet") return HardwareType::ethernet;
    return std::nullopt;
}

const char* rawValue(HardwareType type) { return type == HardwareType::wifi ? "AirPort" : "Ethernet"; }

std::optional<std::string> NetworkStateReader::nameFromProfileID(const std::string& profileID) {
    auto dot = profileID.rfind('.');
    std::string piece = dot == std::string::npos ? profileID : profileID.substr(dot + 1);
    std::string bytes;
    // "x.486F6D65" is cut to "486F6D65" and read in pairs as 48 6F 6D 65, the bytes of "Home"; an
    // odd last digit forms a byte of its own.
    for (size_t i = 0; i < piece.size(); i += 2) {
        auto byte = hexByte(piece.substr(i, 2));
        if (!byte) return std::nullopt;
        bytes.push_back(static_cast<char>(*byte));
    }
    return platform::NetworkStateFeeder::validUTF8(bytes);
}

std::vector<NetworkService> NetworkStateReader::readNetworkServices(const std::shared_ptr<DynamicStore>& store) const {
    std::vector<NetworkService> services;
    auto global = dictionary(store, DynamicStoreKey::globalIPv4());
    if (!global) return services;
    auto order = global->find("ServiceOrder");
    if (order == global->end() || !order->is_array()) return services;
    // Checked in full before any service is read: a single entry that is not a string makes the
    // whole list empty, and get<std::string> below cannot throw.
    for (const auto& id : *order)
        if (!id.is_string()) return services;
    for (const auto& id : *order) {
        auto uuid = id.get<std::string>();
        services.push_back({uuid, readInterface(store, uuid)});
    }
    return services;
}

} // namespace dynamicstore
