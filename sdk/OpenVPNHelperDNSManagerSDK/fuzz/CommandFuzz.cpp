// Feeds arbitrary argument lists and environments to the DNS tool's parsing and its set.
// Input: lines; those before the first empty line are the arguments after the program's
// path, the rest are NAME=VALUE environment entries. Every set runs against a fresh store
// seeded with a primary service: it must not crash, must write only IP addresses and no
// more of them than the tool's maximum, and must leave the store exactly as seeded when
// no server is a valid address.
#include <OpenVPNHelperDNSManagerSDK/OpenVPNHelperDNSManager.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using dnsmanager::DnsService;
using dnsmanager::OpenVPNHelperDNSManager;

// A store in a folder of its own for one input, removed with everything in it when the
// input is done: nothing outlives the input, however the process ends afterwards.
class ScratchStore {
public:
    ScratchStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-dns-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
        store_ = platform::DynamicStore::create("fuzz", {}, {folder_ / "DynamicStore.json", false});
    }
    ~ScratchStore() {
        store_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    const std::shared_ptr<platform::DynamicStore>& store() const { return store_; }

private:
    std::filesystem::path folder_;
    std::shared_ptr<platform::DynamicStore> store_;
};

void check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments{"com.quillon.macos.crewvane.ovpnDnsManager"};
    dnsmanager::Environment environment;
    bool inEnvironment = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!inEnvironment && line.empty()) {
            inEnvironment = true;
        } else if (!inEnvironment) {
            arguments.push_back(line);
        } else if (auto equals = line.find('='); equals != std::string::npos) {
            environment.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
    }

    auto command = OpenVPNHelperDNSManager::command(arguments, environment);
    if (command.kind != OpenVPNHelperDNSManager::Command::Kind::set) {
        return 0;
    }
    ScratchStore scratch;
    const auto& store = scratch.store();
    store->setValue("State:/Network/Global/IPv4", {{"PrimaryService", "S"}});
    store->setValue("State:/Network/Global/DNS", {{"ServerAddresses", {"192.0.2.53"}}});
    const auto seeded = store->copyAll();

    OpenVPNHelperDNSManager manager(DnsService(OpenVPNHelperDNSManager::toolIdentifier, dnsmanager::DnsManager(store)));
    manager.run(arguments, environment);

    const auto after = store->copyAll();
    if (DnsService::validServers(command.dnsServers).empty()) {
        check(after == seeded);
        return 0;
    }
    for (const auto& [key, value] : after) {
        if (auto servers = value.find("ServerAddresses"); value.is_object() && servers != value.end()) {
            check(servers->size() <= DnsService::maxServers);
            for (const auto& server : *servers) {
                check(server.is_string() && DnsService::isIPAddress(server.get<std::string>()));
            }
        }
    }
    return 0;
}
