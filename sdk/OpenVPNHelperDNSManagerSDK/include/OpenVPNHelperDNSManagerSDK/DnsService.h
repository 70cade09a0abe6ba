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

    // Only entries that are IPv4 or IPv6 addresses are used; with none left nothing is written.
    void set(const std::vector<std::string>& dnsServers);
    void restore();

    // The entries of the list that are IPv4 or IPv6 addresses, in order.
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
