#pragma once

#include "OpenVPNHelperDNSManagerSDK/DnsManager.h"

#include <string>
#include <vector>

namespace dnsmanager {

// Makes a tunnel's DNS servers the machine's: backs up the global DNS dictionary and the
// primary service's State and Setup DNS dictionaries into entries of its own, writes the
// tunnel's dictionary in their place, and on restore writes the backups back and removes
// its own entries. Neither operation throws or reports anything.
class DnsService {
public:
    DnsService(std::string identifier, DnsManager dnsManager);

    const std::string identifier;
    DnsManager dnsManager;
    const std::string interfaceDnsStateBackupPath = "InterfaceDNSBackup";
    const std::string interfaceDnsSetupBackupPath = "InterfaceManualDNSBackup";
    const std::string globalDnsBackupPath = "GlobalDNSBackup";

    // The most servers a set writes; later ones are dropped. Resolvers use only the first
    // few, and the list ends up in resolv.conf and on the resolver's link.
    static constexpr size_t maxServers = 16;

    // Only entries that are IPv4 or IPv6 addresses are used, at most `maxServers` of them;
    // with none left nothing is written. The global DNS dictionary is backed up whether or
    // not a service is primary, so a restore always gives back the one from before the
    // first set.
    void set(const std::vector<std::string>& dnsServers);
    void restore();

    // The first `maxServers` entries of the list that are whole IPv4 or IPv6 addresses
    // (as inet_pton reads them), in order.
    static std::vector<std::string> validServers(const std::vector<std::string>& dnsServers);
    static bool isIPAddress(const std::string& text);

    std::string recordKey() const;
    std::string backupKey(const std::string& backupPath) const;
    DnsSettings addMetaData(DnsSettings settings) const;

private:
    std::optional<std::string> recordedPrimaryServiceId() const;
    void backup(const std::optional<DnsSettings>& source, const std::string& backupPath);
    void backupGlobalDns();
    void backupInterfaceStateDns(const std::string& serviceId);
    void backupInterfaceSetupDns(const std::string& serviceId);
    void restoreInterfaceDns(const std::optional<std::string>& primaryServiceId);
    void restoreGlobalDns();
    void removeBackups();
};

} // namespace dnsmanager
