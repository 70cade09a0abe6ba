#pragma once

#include "OpenVPNHelperDNSManagerSDK/DnsSettings.h"

#include <platform/network/DynamicStore.h>

#include <memory>
#include <optional>
#include <string>

namespace dnsmanager {

// The system's DNS keys in the dynamic store and the reads and writes on them. Every
// read that finds nothing, or something that is not a dictionary, or fails, counts as
// absent; the outcome of writes and removals is not examined.
class DnsManager {
public:
    explicit DnsManager(std::shared_ptr<platform::DynamicStore> store);

    const std::string globalIPv4 = "State:/Network/Global/IPv4";
    const std::string stateGlobalDns = "State:/Network/Global/DNS";
    const std::string setupServiceIdDns = "Setup:/Network/Service/%@/DNS";
    const std::string stateServiceIdDns = "State:/Network/Service/%@/DNS";

    std::optional<std::string> primaryServiceId() const;
    std::optional<DnsSettings> globalDns() const;
    std::optional<DnsSettings> setupDns(const std::string& serviceId) const;
    std::optional<DnsSettings> stateDns(const std::string& serviceId) const;
    void setSetupDns(const std::string& serviceId, const DnsSettings& settings);
    void setStateDns(const std::string& serviceId, const DnsSettings& settings);
    void setGlobalDns(const DnsSettings& settings);

    std::optional<DnsSettings> dnsSettings(const std::string& key) const;
    bool contains(const std::string& key) const;
    void setValue(const std::string& key, const nlohmann::json& value);
    void removeValue(const std::string& key);

    std::string setupKey(const std::string& serviceId) const;
    std::string stateKey(const std::string& serviceId) const;

    const std::shared_ptr<platform::DynamicStore>& store() const { return store_; }

private:
    std::shared_ptr<platform::DynamicStore> store_;
};

} // namespace dnsmanager
