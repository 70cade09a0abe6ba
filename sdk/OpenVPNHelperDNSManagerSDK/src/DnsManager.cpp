/*
 * Gives DnsService a view of the dynamic store in terms of DNS dictionaries. Reads go through
 * dnsSettings, which turns a store error, a missing entry and a value that is not an object alike
 * into nullopt. Writes and removals drop store errors, so a caller gets no sign that one failed
 * and would have to read the entry back to know.
 */
#include "OpenVPNHelperDNSManagerSDK/DnsManager.h"

namespace dnsmanager {

namespace {
// Only the first "%@" is replaced: "a/%@/b" with "en0" gives "a/en0/b". A pattern without the mark
// comes back unchanged.
std::string format(const std::string& pattern, const std::string& serviceId) {
    std::string key = pattern;
    if (auto at = key.find("%@"); at != std::string::npos) {
        key.replace(at, 2, serviceId);
    }
    return key;
}
} // namespace

DnsManager::DnsManager(std::shared_ptr<platform::DynamicStore> store) : store_(std::move(store)) {}

std::string DnsManager::setupKey(const std::string& serviceId) const { return format(setupServiceIdDns, serviceId); }
std::string DnsManager::stateKey(const std::string& serviceId) const { return format(stateServiceIdDns, serviceId); }

std::optional<DnsSettings> DnsManager::dnsSettings(const std::string& key) const {
    try {
        auto value = store_->copyValue(key);
        if (value && value->is_object()) {
            return DnsSettings(std::move(*value));
        }
    } catch (const platform::DynamicStoreError&) {
    }
    return std::nullopt;
}

// True for a value of any type, where dnsSettings needs an object. DnsService::backup relies on
// this to leave an existing entry alone, whatever it holds.
bool DnsManager::contains(const std::string& key) const {
    try {
        return store_->copyValue(key).has_value();
    } catch (const platform::DynamicStoreError&) {
        return false;
    }
}

void DnsManager::setValue(const std::string& key, const nlohmann::json& value) {
    try {
        store_->setValue(key, value);
    } catch (const platform::DynamicStoreError&) {
    }
}

void DnsManager::removeValue(const std::string& key) {
    try {
        store_->removeValue(key);
    } catch (const platform::DynamicStoreError&) {
    }
}

// DnsSettings can wrap any JSON object, so the IPv4 dictionary is read through it too, and only
// its raw config is used here.
std::optional<std::string> DnsManager::primaryServiceId() const {
    auto ipv4 = dnsSettings(globalIPv4);
    if (!ipv4) {
        return std::nullopt;
    }
    auto it = ipv4->config.find("PrimaryService");
    if (it == ipv4->config.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<DnsSettings> DnsManager::globalDns() const { return dnsSettings(stateGlobalDns); }
std::optional<DnsSettings> DnsManager::setupDns(const std::string& serviceId) const { return dnsSettings(setupKey(serviceId)); }
std::optional<DnsSettings> DnsManager::stateDns(const std::string& serviceId) const { return dnsSettings(stateKey(serviceId)); }

// The whole config is written, including keys DnsSettings has no accessor for, so a backup goes
// back complete.
void DnsManager::setSetupDns(const std::string& serviceId, const DnsSettings& settings) {
    setValue(setupKey(serviceId), settings.config);
}

void DnsManager::setStateDns(const std::string& serviceId, const DnsSettings& settings) {
    setValue(stateKey(serviceId), settings.config);
}

void DnsManager::setGlobalDns(const DnsSettings& settings) { setValue(stateGlobalDns, settings.config); }

} // namespace dnsmanager
