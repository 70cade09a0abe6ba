#include "OpenVPNHelperSDK/OpenVPNManager.h"

#include "OpenVPNHelperSDK/DaemonHelperInstaller.h"
#include "OpenVPNHelperSDK/HelperPaths.h"
#include "OpenVPNHelperSDK/OpenVPNHelperSDK.h"
#include "OpenVPNHelperSDK/VPNConfigFile.h"

namespace openvpnhelper {

OpenVPNManagerOptions OpenVPNManagerOptions::defaults() {
    OpenVPNManagerOptions o;
    o.socketPath = HelperPaths::socket;
    o.templateResources = TemplateResources::defaultFolder();
    o.installer = std::make_shared<DaemonHelperInstaller>(DaemonHelperInstaller::defaultOptions());
    return o;
}

OpenVPNManager::OpenVPNManager(OpenVPNManagerOptions options)
    : vpnManager_(VPNManager::make({std::move(options.socketPath), std::move(options.installer),
                                    std::move(options.templateResources), std::move(options.inlineTemplateResources)})) {}

std::shared_ptr<OpenVPNManager> OpenVPNManager::make(const std::string& helperMachServiceName,
                                                     const std::string& appBundleIdentifier, OpenVPNManagerOptions options) {
    OpenVPNHelperSDK::setHelperMachServiceName(helperMachServiceName);
    OpenVPNHelperSDK::setAppBundleIdentifier(appBundleIdentifier);
    auto manager = std::shared_ptr<OpenVPNManager>(new OpenVPNManager(std::move(options)));
    manager->vpnManager_->setDelegate(manager);
    // Probe the helper at once, so it is installed before the first connect.
    manager->vpnManager_->ensureHelperConnection([](bool) {});
    return manager;
}

void OpenVPNManager::connect(const OpenVPNConnectionConfig& config) {
    vpnManager_->setCurrentVPNConfig(config);
    std::weak_ptr<VPNManager> link = vpnManager_;
    vpnManager_->ensureHelperConnection([link, config](bool linked) {
        if (auto l = link.lock()) l->connect(linked, config);
    });
}

void OpenVPNManager::disconnect(bool) {
    std::weak_ptr<VPNManager> link = vpnManager_;
    vpnManager_->ensureHelperConnection([link](bool linked) {
        if (auto l = link.lock()) l->disconnect(linked);
    });
}

void OpenVPNManager::registerStatusObserver(const std::shared_ptr<OpenVPNManagerStatusObserver>& observer) {
    statusManager_.registerObserver(observer);
}

void OpenVPNManager::unregisterStatusObserver(const OpenVPNManagerStatusObserver* observer) {
    statusManager_.unregisterObserver(observer);
}

void OpenVPNManager::setDelegate(std::weak_ptr<OpenVPNManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::pair<std::int64_t, std::int64_t> OpenVPNManager::dataUsage() const {
    std::lock_guard lock(mutex_);
    return dataUsage_;
}

std::optional<std::string> OpenVPNManager::assignedIp() const {
    std::lock_guard lock(mutex_);
    return assignedIp_;
}

void OpenVPNManager::helperLinkStatusDidChange(const OpenVPNManagerStatus& status) { statusManager_.updateStatus(status); }

void OpenVPNManager::helperLinkDidFailToConnect() {
    std::shared_ptr<OpenVPNManagerDelegate> d;
    {
        std::lock_guard lock(mutex_);
        d = delegate_.lock();
    }
    if (d) d->didFailToConnectToVPN();
}

void OpenVPNManager::helperLinkDidFailToReachHelper() {
    std::shared_ptr<OpenVPNManagerDelegate> d;
    {
        std::lock_guard lock(mutex_);
        d = delegate_.lock();
    }
    if (d) d->didFailToReachHelper();
}

void OpenVPNManager::helperLinkDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) {
    std::lock_guard lock(mutex_);
    dataUsage_ = {bytesIn, bytesOut};
}

void OpenVPNManager::helperLinkAssignedIp(const std::string& ip) {
    std::lock_guard lock(mutex_);
    assignedIp_ = ip;
}

} // namespace openvpnhelper
