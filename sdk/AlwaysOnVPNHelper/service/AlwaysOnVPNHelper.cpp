#include "AlwaysOnVPNHelper/AlwaysOnVPNHelper.h"

#include "AlwaysOnVPNHelper/ConntrackFlows.h"
#include "AlwaysOnVPNHelper/HelperLog.h"
#include "AlwaysOnVPNHelper/InterfaceNames.h"
#include "AlwaysOnVPNHelper/NftLibrary.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace alwayson {

bool AlwaysOnVPNHelper::isValidIdentifier(const std::string& identifier) {
    // Reverse-DNS names: labels of letters, digits and hyphens joined by single dots.
    if (identifier.empty() || identifier.size() > 200 || identifier.front() == '.' || identifier.back() == '.') return false;
    if (identifier.find("..") != std::string::npos) return false;
    return std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
}

AlwaysOnVPNHelper::AlwaysOnVPNHelper(std::string helperMachServiceName, std::string appBundleIdentifier, Options options)
    : helperMachServiceName_(std::move(helperMachServiceName)), appBundleIdentifier_(std::move(appBundleIdentifier)),
      options_(std::move(options)) {
    if (!isValidIdentifier(helperMachServiceName_)) throw std::invalid_argument("malformed service name");
    if (!isValidIdentifier(appBundleIdentifier_)) throw std::invalid_argument("malformed bundle identifier");
    if (!options_.callerCheck) throw std::invalid_argument("no caller check");
    if (!options_.programCheck) throw std::invalid_argument("no program check");
}

AlwaysOnVPNHelper::~AlwaysOnVPNHelper() { stop(); }

void AlwaysOnVPNHelper::start() {
    platform::IpcListener::Options listenerOptions;
    listenerOptions.socketMode = options_.socketMode;
    listenerOptions.socketGroup = options_.socketGroup;
    listener_ = platform::IpcListener::make(options_.socketPath, listenerOptions);

    auto database = std::make_shared<HelperDatabase>(options_.dataFolder);
    auto storage = std::make_shared<HelperSettingsStorage>(database);
    auto repository = std::make_shared<HelperSettingsRepository>(storage);
    std::shared_ptr<NftRunner> nft = options_.nft;
    FirewallManager::FlowEnder endFlows = options_.endFlows;
    if (!nft) {
        // One libnftables context for the daemon's life.
        nft = std::make_shared<NftLibrary>();
        if (!endFlows) {
            // Kept for the daemon's life: it follows the namespace's flows between updates.
            endFlows = [flows = std::make_shared<ConntrackFlows>()](const ConntrackFlows::Admits& admits) {
                return flows->endRefused(admits);
            };
        }
    }
    auto firewallPaths = options_.firewall;
    if (firewallPaths.dataFolder.empty()) firewallPaths.dataFolder = options_.dataFolder;
    firewall_ = std::make_shared<FirewallManager>(repository, nft, std::move(firewallPaths), std::move(endFlows));
    // A daemon stopped in the middle of an update left its staging files; the stored
    // settings put in force below bring the saved ruleset in line again.
    firewall_->removeLeftovers();

    // Requests, timers and interface changes run one at a time here.
    queue_ = platform::DispatchQueue::makeSerial(helperMachServiceName_ + ".ServiceQueue");
    Helper::Options helperOptions;
    helperOptions.version = options_.version;
    helperOptions.predefinedConfiguration = options_.predefinedConfiguration;
    helperOptions.tunnelLinks = &InterfaceNames::presentTunnelInterfaces;
    helper_ = Helper::make(firewall_, repository, queue_, helperOptions);
    // The interface names are known before the stored settings are put in force.
    firewall_->setTunnelLinks(InterfaceNames::presentTunnelInterfaces());
    firewall_->setInterfaceName(options_.interfaceLookup ? options_.interfaceLookup()
                                                         : platform::NetlinkRouteWatcher::defaultRouteInterface());
    helper_->start();

    std::weak_ptr<Helper> weakHelper = helper_;
    InterfaceNameMonitor::Lookup lookup = options_.interfaceLookup;
    if (!lookup) lookup = &platform::NetlinkRouteWatcher::defaultRouteInterface;
    monitor_ = InterfaceNameMonitor::make(
        queue_,
        [weakHelper](const std::string& name) {
            if (auto h = weakHelper.lock()) h->interfaceNameChanged(name);
        },
        lookup);
    if (options_.feedNetworkState) {
        // Only root writes the network keys; the application reads them. The feeder hears
        // of every rtnetlink batch through the monitor's one socket.
        platform::NetworkStateFeeder::Options feederOptions;  // the default netlink socket
        feederOptions.classifier = platform::LinkClassifier(options_.wiredLinks);
        feeder_ = std::make_shared<platform::NetworkStateFeeder>(
            platform::DynamicStore::create(helperMachServiceName_), std::move(feederOptions));
        std::weak_ptr<platform::NetworkStateFeeder> weakFeeder = feeder_;
        monitor_->addChangeListener([weakFeeder] {
            if (auto f = weakFeeder.lock()) f->changed();
        });
        if (!feeder_->followWiFiNames()) HelperLog::write("[AOV Helper] No system bus: Wi-Fi network names are not published");
    }
    monitor_->start();

    handler_ = ConnectionHandler::make(helper_, options_.callerCheck, options_.programCheck);
    std::weak_ptr<ConnectionHandler> weakHandler = handler_;
    listener_->setAcceptHandler([weakHandler](const platform::IpcConnectionPtr& connection) {
        auto h = weakHandler.lock();
        return h && h->shouldAcceptNewConnection(connection);
    });
    listener_->resume();
    HelperLog::write("[AOV Helper] Listening on " + options_.socketPath.string());
}

void AlwaysOnVPNHelper::stop() {
    if (listener_) listener_->invalidate();
    if (monitor_) monitor_->stop();
    // The network keys stay as last published; the feeder's bus thread ends with it.
    feeder_.reset();
    if (handler_) handler_->invalidateAll();
    if (queue_) queue_->sync([] {});
}

} // namespace alwayson
