#pragma once

#include "Core/AnalyticsTracker.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "UI/Screens/Preferences/Logic/AutoConnectDataProvider.h"
#include "VPN/AlwaysOnVPNConfiguration.h"
#include "VPN/BundlesStorageProtocol.h"
#include "VPN/NetworkStatus.h"
#include "VPN/SSIDProviderProtocol.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The Auto-connect tab without its widgets: the two auto-connect switches, the gateway to
// connect to, the trusted Wi-Fi networks with the current network and its trust button,
// and the always-on information line. Every change is stored at once and, while a Wi-Fi
// network is known, auto-connect is evaluated again for it. Network and always-on changes
// reach it on the main queue, wherever they are posted.
class AutoConnectViewModel : public std::enable_shared_from_this<AutoConnectViewModel> {
public:
    struct Dependencies {
        std::shared_ptr<SSIDProviderProtocol> ssidProvider;
        // The auto-connect manager's evaluation for a Wi-Fi network name.
        std::function<void(const std::string& ssid)> evaluateTrustedWiFi;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        std::shared_ptr<AutoConnectDataProvider> autoConnectDataProvider;
        std::shared_ptr<AlwaysOnVPNConditionProvider> alwaysOnVPNConfiguration;
        std::shared_ptr<BundlesStorageProtocol> serverBundles;
        std::shared_ptr<AnalyticsTracker> tallyra;
        // The gateway event "Select the Gateway" for a stored gateway.
        std::function<void(const clientapi::ServerBundle&)> trackGatewaySelection;
    };

    struct State {
        std::string currentNetwork;  // the Wi-Fi name (plain text) or the "not connected" text
        std::string trustButtonTitle;
        bool trustButtonEnabled = false;
        bool untrustedWiFiOn = false;
        bool appLaunchOn = false;
        std::optional<int64_t> selectedGatewayId;
        std::vector<std::string> trustedNetworks;
        std::optional<size_t> selectedRow;
        bool segmentEnabled = false;
        bool infoHidden = true;
    };

    static std::shared_ptr<AutoConnectViewModel> make(Dependencies dependencies);

    std::function<void()> onChange;

    const State& state() const { return state_; }
    const std::vector<AutoConnectDataProvider::Row>& dropdownRows() const { return dropdownRows_; }

    // Reports the opening of the tab.
    void viewDidLoad();

    void setUntrustedWiFiEnabled(bool on);
    void setAppLaunchEnabled(bool on);
    // The picked entry's id; none for "-".
    void selectGateway(std::optional<int64_t> identifier);
    // Adds the current network to the trusted list, or removes it when it is there.
    void trustNetwork();
    // Removes the network of the selected row; nothing without a selection.
    void removeSelectedNetwork();
    void selectRow(std::optional<size_t> row);

    void networkStatusDidChange(const NetworkStatus& status);
    void alwaysOnSettingDidChange();

private:
    explicit AutoConnectViewModel(Dependencies dependencies);
    void observe();
    void reevaluate();
    void removeNetwork(const std::string& name);
    void afterListChange();
    void updateTrustButtonTitle();
    void changed();

    Dependencies deps_;
    State state_;
    std::optional<std::string> currentSSID_;
    std::vector<AutoConnectDataProvider::Row> dropdownRows_;
    platform::ObserverToken networkObserver_;
    platform::ObserverToken alwaysOnObserver_;
};

} // namespace velmora
