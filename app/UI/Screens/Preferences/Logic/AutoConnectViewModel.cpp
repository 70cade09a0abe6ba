#include "UI/Screens/Preferences/Logic/AutoConnectViewModel.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"
#include "Models/ServerBundleQueries.h"

#include "platform/concurrency/DispatchQueue.h"

#include <algorithm>

namespace velmora {

AutoConnectViewModel::AutoConnectViewModel(Dependencies dependencies) : deps_(std::move(dependencies)) {}

std::shared_ptr<AutoConnectViewModel> AutoConnectViewModel::make(Dependencies dependencies) {
    std::shared_ptr<AutoConnectViewModel> model(new AutoConnectViewModel(std::move(dependencies)));
    auto& settings = *model->deps_.userSettingsRepository;
    auto& state = model->state_;
    model->currentSSID_ = model->deps_.ssidProvider ? model->deps_.ssidProvider->currentSSID() : std::nullopt;
    state.currentNetwork = model->currentSSID_ ? *model->currentSSID_ : localizedString("not_connected");
    state.trustButtonEnabled = model->currentSSID_.has_value();
    state.untrustedWiFiOn = settings.autoConnectOnUntrustedWifiEnabled();
    state.appLaunchOn = settings.autoConnectOnAppLaunchEnabled();
    state.selectedGatewayId = settings.autoConnectOnAppLaunchBundleId();
    state.trustedNetworks = settings.autoConnectTrustedSSIDs();
    state.infoHidden = !(model->deps_.alwaysOnVPNConfiguration && model->deps_.alwaysOnVPNConfiguration->isKillSwitchEnabled());
    if (model->deps_.autoConnectDataProvider) model->dropdownRows_ = model->deps_.autoConnectDataProvider->makeDropdownItems();
    state.trustButtonTitle = localizedString("trust");
    model->updateTrustButtonTitle();
    model->observe();
    return model;
}

void AutoConnectViewModel::observe() {
    std::weak_ptr<AutoConnectViewModel> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    networkObserver_ = center.addObserver(NotificationName::networkStatusDidChangeNotificationKey,
                                          [weak](const platform::Notification& notification) {
                                              // A missing or unreadable status changes nothing.
                                              auto status = networkStatus(notification);
                                              if (!status) return;
                                              platform::DispatchQueue::main()->async([weak, status = *status] {
                                                  if (auto self = weak.lock()) self->networkStatusDidChange(status);
                                              });
                                          });
    alwaysOnObserver_ = center.addObserver(NotificationName::alwaysOnSettingDidChange, [weak](const platform::Notification&) {
        platform::DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->alwaysOnSettingDidChange();
        });
    });
}

void AutoConnectViewModel::viewDidLoad() {
    if (deps_.tallyra) deps_.tallyra->track("Preferences", "Open Auto-connect preferences", "");
}

void AutoConnectViewModel::reevaluate() {
    if (currentSSID_ && deps_.evaluateTrustedWiFi) deps_.evaluateTrustedWiFi(*currentSSID_);
}

void AutoConnectViewModel::setUntrustedWiFiEnabled(bool on) {
    state_.untrustedWiFiOn = on;
    deps_.userSettingsRepository->setAutoConnectOnUntrustedWifiEnabled(on);
    reevaluate();
    if (deps_.tallyra) {
        deps_.tallyra->track("Auto-connect", "When using untrusted WiFi",
                             on ? "Enabled when using untrusted WiFi" : "Disabled when using untrusted WiFi");
    }
    changed();
}

void AutoConnectViewModel::setAppLaunchEnabled(bool on) {
    state_.appLaunchOn = on;
    deps_.userSettingsRepository->setAutoConnectOnAppLaunchEnabled(on);
    reevaluate();
    if (deps_.tallyra) {
        deps_.tallyra->track("Auto-connect", "When app launches", on ? "Enabled when app launches" : "Disabled when app launches");
    }
    changed();
}

void AutoConnectViewModel::selectGateway(std::optional<int64_t> identifier) {
    state_.selectedGatewayId = identifier;
    deps_.userSettingsRepository->setAutoConnectOnAppLaunchBundleId(identifier);
    if (identifier && deps_.serverBundles) {
        if (auto bundle = deps_.serverBundles->serverBundle(*identifier)) {
            removeIKEv2Technologies(*bundle);
            if (deps_.trackGatewaySelection) deps_.trackGatewaySelection(*bundle);
        }
    }
    reevaluate();
    changed();
}

void AutoConnectViewModel::trustNetwork() {
    if (!currentSSID_) return;
    const auto& list = state_.trustedNetworks;
    if (std::find(list.begin(), list.end(), *currentSSID_) != list.end()) {
        removeNetwork(*currentSSID_);
        return;
    }
    // The button only offers names that are not in the list: no duplicate check.
    state_.trustedNetworks.push_back(*currentSSID_);
    deps_.userSettingsRepository->setAutoConnectTrustedSSIDs(state_.trustedNetworks);
    afterListChange();
}

void AutoConnectViewModel::removeSelectedNetwork() {
    if (!state_.selectedRow || *state_.selectedRow >= state_.trustedNetworks.size()) return;
    removeNetwork(state_.trustedNetworks[*state_.selectedRow]);
}

void AutoConnectViewModel::removeNetwork(const std::string& name) {
    auto& list = state_.trustedNetworks;
    auto found = std::find(list.begin(), list.end(), name);
    if (found == list.end()) return;
    list.erase(found);
    deps_.userSettingsRepository->setAutoConnectTrustedSSIDs(list);
    afterListChange();
}

void AutoConnectViewModel::afterListChange() {
    reevaluate();
    // The table is reloaded, which drops its selection.
    state_.selectedRow.reset();
    state_.segmentEnabled = false;
    updateTrustButtonTitle();
    changed();
}

void AutoConnectViewModel::selectRow(std::optional<size_t> row) {
    if (row && *row >= state_.trustedNetworks.size()) row.reset();
    state_.selectedRow = row;
    state_.segmentEnabled = row.has_value();
    changed();
}

void AutoConnectViewModel::updateTrustButtonTitle() {
    if (!currentSSID_) return;
    const auto& list = state_.trustedNetworks;
    const bool trusted = std::find(list.begin(), list.end(), *currentSSID_) != list.end();
    state_.trustButtonTitle = localizedString(trusted ? "remove" : "trust");
}

void AutoConnectViewModel::networkStatusDidChange(const NetworkStatus& status) {
    if (status.isReachable() && status.ssid()) {
        currentSSID_ = status.ssid();
        state_.currentNetwork = *currentSSID_;
        updateTrustButtonTitle();
        state_.trustButtonEnabled = true;
    } else {
        currentSSID_.reset();
        state_.currentNetwork = localizedString("not_connected");
        state_.trustButtonEnabled = false;
    }
    changed();
}

void AutoConnectViewModel::alwaysOnSettingDidChange() {
    state_.infoHidden = !(deps_.alwaysOnVPNConfiguration && deps_.alwaysOnVPNConfiguration->isKillSwitchEnabled());
    changed();
}

void AutoConnectViewModel::changed() {
    if (onChange) onChange();
}

} // namespace velmora
