/*
 * Wraps one JSON object and offers typed access to four of its keys, while all other keys stay
 * untouched in config. The accessors meet in entry and setEntry, where nullopt stands for an
 * absent key. The MetaData entry carries the mark by which isMarkedBy tells the tool's own
 * dictionaries from foreign ones.
 */
#include "OpenVPNHelperDNSManagerSDK/DnsSettings.h"

namespace dnsmanager {

namespace {
constexpr const char* kServerAddresses = "ServerAddresses";
constexpr const char* kDomainName = "DomainName";
constexpr const char* kSearchDomains = "SearchDomains";
constexpr const char* kMetaData = "MetaData";
} // namespace

// Anything but an object becomes an empty object, because setEntry indexes config by key, which a
// JSON array or string would answer with an exception.
DnsSettings::DnsSettings(Config value) : config(value.is_object() ? std::move(value) : Config::object()) {}

std::optional<DnsSettings::Config> DnsSettings::entry(const char* key) const {
    auto it = config.find(key);
    if (it == config.end()) {
        return std::nullopt;
    }
    return *it;
}

// Passing nullopt erases the key; an optional that holds a JSON null stores that null instead.
void DnsSettings::setEntry(const char* key, const std::optional<Config>& value) {
    if (value) {
        config[key] = *value;
    } else {
        config.erase(key);
    }
}

std::optional<std::vector<std::string>> DnsSettings::serverAddresses() const {
    auto value = entry(kServerAddresses);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> list;
    for (const auto& item : *value) {
        if (!item.is_string()) {
            return std::nullopt;
        }
        list.push_back(item.get<std::string>());
    }
    return list;
}

void DnsSettings::setServerAddresses(const std::optional<std::vector<std::string>>& value) {
    setEntry(kServerAddresses, value ? std::optional<Config>(Config(*value)) : std::nullopt);
}

// The domain and search values are handed out as raw JSON with no type check, so a caller must
// test the type first.
std::optional<DnsSettings::Config> DnsSettings::domainName() const { return entry(kDomainName); }
void DnsSettings::setDomainName(const std::optional<Config>& value) { setEntry(kDomainName, value); }
std::optional<DnsSettings::Config> DnsSettings::searchDomains() const { return entry(kSearchDomains); }
void DnsSettings::setSearchDomains(const std::optional<Config>& value) { setEntry(kSearchDomains, value); }

std::optional<DnsSettings::Config> DnsSettings::metaData() const {
    auto value = entry(kMetaData);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

void DnsSettings::setMetaData(const std::optional<Config>& value) { setEntry(kMetaData, value); }

// Only a boolean true under the identifier counts; 1 or "true" does not.
bool DnsSettings::isMarkedBy(const std::string& identifier) const {
    auto meta = metaData();
    if (!meta) {
        return false;
    }
    auto it = meta->find(identifier);
    return it != meta->end() && it->is_boolean() && it->get<bool>();
}

} // namespace dnsmanager
