#pragma once

#include "AlwaysOnVPNHelper/ConnectionHandler.h"
#include "AlwaysOnVPNHelper/FirewallManager.h"
#include "AlwaysOnVPNHelper/Helper.h"
#include "AlwaysOnVPNHelper/InterfaceNameMonitor.h"

#include "platform/ipc/IpcListener.h"
#include "platform/network/NetworkStateFeeder.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace alwayson {

// The helper daemon's entry: builds its objects in order (listener, database, settings
// storage and repository, firewall manager with its interface-name monitor, the helper
// service, which puts the stored settings in force, the connection handler), then
// starts accepting applications.
class AlwaysOnVPNHelper {
public:
    struct Options {
        std::filesystem::path socketPath;
        mode_t socketMode = 0660;
        std::optional<gid_t> socketGroup;
        std::filesystem::path dataFolder;
        std::filesystem::path predefinedConfiguration;
        FirewallManager::Paths firewall;
        std::string version;
        ConnectionHandler::CallerCheck callerCheck;
        // Why a peer is not the application program (the daemon: platform::CodeSignValidator).
        ConnectionHandler::ProgramCheck programCheck;
        // Tests replace nft (a recording runner) and the route lookup. With nft replaced,
        // tracked flows are ended only through endFlows (the kernel's table is left alone).
        std::shared_ptr<NftRunner> nft;
        FirewallManager::FlowEnder endFlows;
        InterfaceNameMonitor::Lookup interfaceLookup;
        // Publish the machine's network state in the shared dynamic store for as long as
        // the daemon runs (off in tests of the kill switch alone).
        bool feedNetworkState = false;
        // Links counted as wired whatever sysfs says (a container whose only link is a veth).
        std::vector<std::string> wiredLinks;
    };

    // Throws std::invalid_argument when the service name or the application's bundle
    // identifier is empty or malformed, or a peer check is missing: the daemon then
    // refuses to start.
    AlwaysOnVPNHelper(std::string helperMachServiceName, std::string appBundleIdentifier, Options options);
    ~AlwaysOnVPNHelper();

    // Throws platform::IpcException when the socket cannot be made.
    void start();
    void stop();

    static bool isValidIdentifier(const std::string& identifier);
    const std::shared_ptr<Helper>& helper() const { return helper_; }
    const std::shared_ptr<ConnectionHandler>& connectionHandler() const { return handler_; }
    // The rtnetlink watcher of this process, for whatever else follows network changes.
    const std::shared_ptr<InterfaceNameMonitor>& interfaceNameMonitor() const { return monitor_; }
    const std::shared_ptr<platform::NetworkStateFeeder>& networkStateFeeder() const { return feeder_; }

private:
    std::string helperMachServiceName_;
    std::string appBundleIdentifier_;
    Options options_;
    platform::QueuePtr queue_;
    std::shared_ptr<platform::IpcListener> listener_;
    std::shared_ptr<FirewallManager> firewall_;
    std::shared_ptr<InterfaceNameMonitor> monitor_;
    std::shared_ptr<platform::NetworkStateFeeder> feeder_;
    std::shared_ptr<Helper> helper_;
    std::shared_ptr<ConnectionHandler> handler_;
};

} // namespace alwayson
