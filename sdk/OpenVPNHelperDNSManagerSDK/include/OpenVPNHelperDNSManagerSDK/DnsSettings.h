#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace dnsmanager {

// One DNS dictionary as the dynamic store holds it. Writing no value removes the entry.
class DnsSettings {
public:
    using Config = nlohmann::json;

    DnsSettings() = default;
    // A config that is not a dictionary becomes an empty one.
    explicit DnsSettings(Config value);

    Config config = Config::object();

    std::optional<std::vector<std::string>> serverAddresses() const;
    void setServerAddresses(const std::optional<std::vector<std::string>>& value);
    std::optional<Config> domainName() const;
    void setDomainName(const std::optional<Config>& value);
    std::optional<Config> searchDomains() const;
    void setSearchDomains(const std::optional<Config>& value);
    // The "MetaData" dictionary, when there is one.
    std::optional<Config> metaData() const;
    void setMetaData(const std::optional<Config>& value);

    // True when the dictionary carries the mark "MetaData" / identifier = true.
    bool isMarkedBy(const std::string& identifier) const;

    bool operator==(const DnsSettings& other) const { return config == other.config; }

private:
    std::optional<Config> entry(const char* key) const;
    void setEntry(const char* key, const std::optional<Config>& value);
};

} // namespace dnsmanager
