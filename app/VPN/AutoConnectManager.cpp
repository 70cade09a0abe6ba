#include "VPN/AutoConnectManager.h"

#include "Core/Logger/AppLoggerVPNWrapperLogger.h"

#include "Core/NotificationNames.h"

#include "platform/concurrency/DispatchQueue.h"

#include <algorithm>
#include <cstdio>

namespace velmora {

std::string escapedForLog(const std::string& text) {
    std::string escaped;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04X", c);
            escaped += code;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

std::shared_ptr<AutoConnectManager> AutoConnectManager::make(Dependencies dependencies) {
    std::shared_ptr<AutoConnectManager> manager(new AutoConnectManager(std::move(dependencies)));
    manager->registerObservers();
    manager->start();
    return manager;
}

AutoConnectManager::AutoConnectManager(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.logger) deps_.logger = AppLoggerVPNWrapperLogger::shared();
}

void AutoConnectManager::registerObservers() {
    std::weak_ptr<AutoConnectManager> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(NotificationName::networkStatusDidChangeNotificationKey,
                                            [weak](const platform::Notification& n) {
                                                if (auto self = weak.lock()) self->onNetworkStatusDidChange(n);
                                            }));
    observers_.push_back(center.addObserver(NotificationName::alwaysOnSettingDidChange, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->evaluateAlwaysOnVPN();
    }));
    observers_.push_back(center.addObserver(NotificationName::serverBundlesDidChangeNotificationKey,
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock()) self->onServerBundlesDidChange();
                                            }));
}

std::optional<clientapi::ServerBundle> AutoConnectManager::gatewayForAutoConnect() const {
    if (auto id = deps_.userSettingsRepository->autoConnectOnAppLaunchBundleId()) {
        if (auto bundle = deps_.serversRepository->serverBundle(*id)) return bundle;
    }
    std::optional<UserLocation> location;
    if (auto user = deps_.usersStorage->currentUser()) location = user->location;
    auto organization = deps_.serversRepository->organizationBundles();
    if (!organization.empty()) return deps_.serverPicker->pickBundle(organization, location);
    auto shared = deps_.serversRepository->serverBundles();
    if (!shared.empty()) return deps_.serverPicker->pickBundle(shared, location);
    return std::nullopt;
}

bool AutoConnectManager::isOnUntrustedWiFi() const {
    if (!deps_.userSettingsRepository->autoConnectOnUntrustedWifiEnabled() || !currentSSID_) return false;
    auto trusted = deps_.userSettingsRepository->autoConnectTrustedSSIDs();
    return std::find(trusted.begin(), trusted.end(), *currentSSID_) == trusted.end();
}

void AutoConnectManager::connect(const clientapi::ServerBundle& bundle) {
    if (deps_.reportAutoConnect) deps_.reportAutoConnect(bundle);
    deps_.connectionHelper->connect(bundle, false);
}

template <typename Then>
void AutoConnectManager::waitForValidStatus(Then then) {
    std::weak_ptr<AutoConnectManager> weak = weak_from_this();
    deps_.validVPNStatusObserver->waitForValidStatus([weak, then](const VPNStatus& status) {
        auto self = weak.lock();
        if (!self || status.kind() != VPNStatus::Case::disconnected) return;
        then(*self);
    });
}

void AutoConnectManager::evaluateTrustedWiFi(const std::string& ssid) {
    if (deps_.appStateManager->currentState().kind() == AppState::Case::inactive) return;
    if (!deps_.userSettingsRepository->autoConnectOnUntrustedWifiEnabled()) {
        log().info("[Auto-connect] Skipping the change because connectOnUntrustedWiFi is false");
        return;
    }
    auto trusted = deps_.userSettingsRepository->autoConnectTrustedSSIDs();
    if (std::find(trusted.begin(), trusted.end(), ssid) != trusted.end()) {
        log().info("[Auto-connect] Skipping the change because current SSID is trusted");
        return;
    }
    auto gateway = gatewayForAutoConnect();
    if (!gateway) {
        log().info("[Auto-connect] Skipping the change because there is no gateway set for auto-connect");
        return;
    }
    log().info("[Auto-connect] Auto-connecting to the Gateway");
    connect(*gateway);
}

void AutoConnectManager::onNetworkStatusDidChange(const platform::Notification& notification) {
    auto status = networkStatus(notification);
    if (!status) {
        log().info("[Auto-connect] Got network status change notification but the current network status is not present. "
                   "Ignoring this notification.");
        return;
    }
    if (!gatewayForAutoConnect()) {
        log().info("[Auto-connect] Skipping because there is no gateway which app could connect to");
        return;
    }
    if (!status->isReachable()) {
        log().info("[Auto-connect] Skipping because the internet is not reachable");
        lastSSID_.reset();
        currentSSID_.reset();
        return;
    }
    if (!status->ssid()) {
        log().info("[Auto-connect] Skipping because there is no current SSID (probably using ethernet or switching between SSIDs)");
        return;
    }
    const std::string ssid = *status->ssid();
    lastSSID_ = currentSSID_;
    currentSSID_ = ssid;
    log().info("[Auto-connect] Got network change from " + (lastSSID_ ? escapedForLog(*lastSSID_) : std::string("null")) +
               " to: " + escapedForLog(ssid));
    if (lastSSID_ == ssid) {
        log().info("[Auto-connect] Skipping because the current SSID is same as before");
        return;
    }
    switch (deps_.connectionHelper->connectionStatus().kind()) {
    case VPNStatus::Case::invalid:
        log().info("[Auto-connect] Network change evaluation found invalid VPN state, so will wait for valid state");
        waitForValidStatus([ssid](AutoConnectManager& self) { self.evaluateTrustedWiFi(ssid); });
        break;
    case VPNStatus::Case::disconnected:
        log().info("[Auto-connect] Will evaluate connection with SSID: " + escapedForLog(ssid));
        evaluateTrustedWiFi(ssid);
        break;
    default:
        log().info("[Auto-connect] Skipping because the user is in connection(to the Gateway) state at the moment");
        break;
    }
}

void AutoConnectManager::evaluateAlwaysOnVPN() {
    if (!deps_.alwaysOnVPNConfiguration->isKillSwitchEnabled()) {
        log().info("[Auto-connect] Skipping because Always On VPN is disabled");
        return;
    }
    switch (deps_.connectionHelper->connectionStatus().kind()) {
    case VPNStatus::Case::invalid:
        log().info("[Auto-connect] Always On VPN evaluation found invalid VPN state, so will wait for valid state");
        waitForValidStatus([](AutoConnectManager& self) { self.evaluateAlwaysOnVPN(); });
        return;
    case VPNStatus::Case::disconnected: break;
    default: return;
    }
    if (auto gateway = gatewayForAutoConnect()) {
        log().info("[Auto-connect] Auto-connecting to the Gateway (Always On VPN)");
        connect(*gateway);
        return;
    }
    deps_.appSettings->setAutoconnectOnceOnAlwaysOnVPNEnabled(true);
    log().info("[Auto-connect] Skipping because there is no gateway which app could connect to (Always On VPN)");
}

void AutoConnectManager::onServerBundlesDidChange() {
    if (!deps_.appSettings->autoconnectOnceOnAlwaysOnVPNEnabled()) return;
    auto gateway = gatewayForAutoConnect();
    if (!gateway) {
        log().info("[Auto-connect] Skipping because there is no gateway which app could connect once to (Always On VPN)");
        return;
    }
    switch (deps_.connectionHelper->connectionStatus().kind()) {
    case VPNStatus::Case::invalid:
        log().info("[Auto-connect] Auto connect on `server bundles did change` found invalid VPN state, so will wait for valid one");
        waitForValidStatus([](AutoConnectManager& self) { self.onServerBundlesDidChange(); });
        return;
    case VPNStatus::Case::disconnected:
        deps_.appSettings->setAutoconnectOnceOnAlwaysOnVPNEnabled(false);
        log().info("[Auto-connect] Auto-connecting once to the Gateway (Always On VPN)");
        connect(*gateway);
        return;
    default:
        log().info("[Auto-connect] Auto connect on `server bundles did change` found some connection in progress");
        deps_.appSettings->setAutoconnectOnceOnAlwaysOnVPNEnabled(false);
        return;
    }
}

void AutoConnectManager::start() {
    if (deps_.appStateManager->currentState().kind() == AppState::Case::inactive) return;
    if (!deps_.userSettingsRepository->autoConnectOnAppLaunchEnabled()) return;
    auto gateway = gatewayForAutoConnect();
    if (!gateway) return;
    std::weak_ptr<AutoConnectManager> weak = weak_from_this();
    auto report = deps_.reportAutoConnect;
    platform::DispatchQueue::main()->async([weak, report, bundle = *gateway] {
        if (report) report(bundle);
        if (auto self = weak.lock()) self->deps_.connectionHelper->connect(bundle, false);
    });
}

} // namespace velmora
