#include "OpenVPNHelperDNSManagerSDK/DnsService.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace dnsmanager {

DnsService::DnsService(std::string identifierValue, DnsManager manager)
    : identifier(std::move(identifierValue)), dnsManager(std::move(manager)) {}

bool DnsService::isIPAddress(const std::string& text) {
    if (text.empty() || text.find('\0') != std::string::npos) {
        return false;
    }
    in6_addr buffer{};
    return ::inet_pton(AF_INET, text.c_str(), &buffer) == 1 || ::inet_pton(AF_INET6, text.c_str(), &buffer) == 1;
}

std::vector<std::string> DnsService::validServers(const std::vector<std::string>& dnsServers) {
    std::vector<std::string> valid;
    for (const auto& server : dnsServers) {
        if (valid.size() == maxServers) {
            break;
        }
        if (isIPAddress(server)) {
            valid.push_back(server);
        }
    }
    return valid;
}

std::string DnsService::recordKey() const { return "State:/Network/" + identifier; }

std::string DnsService::backupKey(const std::string& backupPath) const { return recordKey() + "/" + backupPath; }

DnsSettings DnsService::addMetaData(DnsSettings settings) const {
    auto meta = settings.metaData().value_or(nlohmann::json::object());
    meta[identifier] = true;
    settings.setMetaData(meta);
    return settings;
}

std::optional<std::string> DnsService::recordedPrimaryServiceId() const {
    auto record = dnsManager.dnsSettings(recordKey());
    if (!record) {
        return std::nullopt;
    }
    auto meta = record->metaData();
    if (!meta) {
        return std::nullopt;
    }
    auto it = meta->find("PrimaryServiceId");
    if (it == meta->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// A backup is written once: an entry already in the store is kept, and a dictionary this
// tool wrote itself is never taken for the settings it replaced.
void DnsService::backup(const std::optional<DnsSettings>& source, const std::string& backupPath) {
    if (!source || source->isMarkedBy(identifier)) {
        return;
    }
    const auto key = backupKey(backupPath);
    if (dnsManager.contains(key)) {
        return;
    }
    dnsManager.setValue(key, source->config);
}

void DnsService::backupGlobalDns() { backup(dnsManager.globalDns(), globalDnsBackupPath); }

void DnsService::backupInterfaceStateDns(const std::string& serviceId) {
    backup(dnsManager.stateDns(serviceId), interfaceDnsStateBackupPath);
}

void DnsService::backupInterfaceSetupDns(const std::string& serviceId) {
    backup(dnsManager.setupDns(serviceId), interfaceDnsSetupBackupPath);
}

void DnsService::set(const std::vector<std::string>& dnsServers) {
    // The servers come from the network and this runs as root: only addresses go in.
    const auto servers = validServers(dnsServers);
    if (servers.empty()) {
        return;
    }
    DnsSettings tunnel;
    tunnel.setServerAddresses(servers);
    tunnel.setDomainName(std::nullopt);
    tunnel.setSearchDomains(std::nullopt);
    tunnel = addMetaData(std::move(tunnel));

    // The global dictionary is kept whether or not a service is primary: without it a
    // restore would leave the tunnel's servers as the machine's for good.
    backupGlobalDns();
    if (auto recorded = recordedPrimaryServiceId()) {
        // An earlier set was never restored (openvpn restarted or was killed): its record
        // and backups hold the settings from before any tunnel, so they stay as they are.
        dnsManager.setStateDns(*recorded, tunnel);
        dnsManager.setSetupDns(*recorded, tunnel);
    } else if (auto primary = dnsManager.primaryServiceId()) {
        dnsManager.setValue(recordKey(), {{"MetaData", {{"PrimaryServiceId", *primary}}}});
        backupInterfaceStateDns(*primary);
        backupInterfaceSetupDns(*primary);
        dnsManager.setStateDns(*primary, tunnel);
        dnsManager.setSetupDns(*primary, tunnel);
    }
    dnsManager.setGlobalDns(tunnel);
}

void DnsService::restoreInterfaceDns(const std::optional<std::string>& primaryServiceId) {
    if (!primaryServiceId) {
        return;
    }
    const auto& serviceId = *primaryServiceId;
    auto stateBackup = dnsManager.dnsSettings(backupKey(interfaceDnsStateBackupPath));
    auto setupBackup = dnsManager.dnsSettings(backupKey(interfaceDnsSetupBackupPath));
    if (setupBackup) {
        dnsManager.setSetupDns(serviceId, *setupBackup);
        if (stateBackup) {
            dnsManager.setStateDns(serviceId, *stateBackup);
        }
        return;
    }
    if (auto globalBackup = dnsManager.dnsSettings(backupKey(globalDnsBackupPath))) {
        dnsManager.setSetupDns(serviceId, *globalBackup);
        dnsManager.setStateDns(serviceId, *globalBackup);
        return;
    }
    // Nothing to restore the Setup entry from: what this tool wrote there goes, and the
    // State entry gets its own backup back or loses the tunnel's settings too.
    if (stateBackup) {
        dnsManager.setStateDns(serviceId, *stateBackup);
    } else if (auto state = dnsManager.stateDns(serviceId); state && state->isMarkedBy(identifier)) {
        dnsManager.removeValue(dnsManager.stateKey(serviceId));
    }
    if (auto setup = dnsManager.setupDns(serviceId); setup && setup->isMarkedBy(identifier)) {
        dnsManager.removeValue(dnsManager.setupKey(serviceId));
    }
}

void DnsService::restoreGlobalDns() {
    if (auto globalBackup = dnsManager.dnsSettings(backupKey(globalDnsBackupPath))) {
        dnsManager.setGlobalDns(*globalBackup);
    }
}

void DnsService::removeBackups() {
    dnsManager.removeValue(backupKey(interfaceDnsStateBackupPath));
    dnsManager.removeValue(backupKey(interfaceDnsSetupBackupPath));
    dnsManager.removeValue(backupKey(globalDnsBackupPath));
}

void DnsService::restore() {
    restoreInterfaceDns(recordedPrimaryServiceId());
    restoreGlobalDns();
    removeBackups();
    dnsManager.removeValue(recordKey());
}

} // namespace dnsmanager
