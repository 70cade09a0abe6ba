#pragma once

#include "Core/AppSettingsStorable.h"
#include "VPN/AppStateConnectionHelper.h"
#include "VPN/AppStateProviding.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "LocalDatabase/Stores/UsersStorage.h"
#include "VPN/AlwaysOnVPNConfiguration.h"
#include "VPN/ConnectionHelperProtocol.h"
#include "VPN/NetworkStatus.h"
#include "VPN/ServerPicker.h"
#include "VPN/ServersRepository.h"
#include "VPN/UntrustedWiFiProvider.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Starts a connection without being asked, under three rules the member or the
// organization switches on: at launch, on joining a Wi-Fi network that is not trusted, and
// while the kill switch is on. It never disconnects; the network, always-on and gateway-list
// rules act only while the VPN is disconnected, and wait for a valid status while it is
// invalid. Main queue; build it with `make` (observers, then the launch rule).
class AutoConnectManager final : public UntrustedWiFiProvider, public std::enable_shared_from_this<AutoConnectManager> {
public:
    struct Dependencies {
        std::shared_ptr<AppStateProviding> appStateManager;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        std::shared_ptr<ServersRepository> serversRepository;
        std::shared_ptr<ServerPicker> serverPicker;
        std::shared_ptr<UsersStorageProtocol> usersStorage;  // the signed-in member and its location
        std::shared_ptr<ConnectionHelperProtocol> connectionHelper;
        std::shared_ptr<AlwaysOnVPNConditionProvider> alwaysOnVPNConfiguration;
        std::shared_ptr<ValidVPNStatusWaiting> validVPNStatusObserver;
        std::shared_ptr<AppSettingsStorable> appSettings;
        // Reports the analytics event "Auto-connect to Gateway" for the gateway.
        std::function<void(const clientapi::ServerBundle&)> reportAutoConnect;
        // The application's logger; the shared one when null.
        std::shared_ptr<VPNWrapperLogger> logger;
    };

    static std::shared_ptr<AutoConnectManager> make(Dependencies dependencies);

    std::optional<clientapi::ServerBundle> gatewayForAutoConnect() const;
    bool isOnUntrustedWiFi() const override;
    void evaluateTrustedWiFi(const std::string& ssid);
    void start();

    void onNetworkStatusDidChange(const platform::Notification& notification);
    void evaluateAlwaysOnVPN();
    void onServerBundlesDidChange();

    const std::optional<std::string>& currentSSID() const { return currentSSID_; }
    const std::optional<std::string>& lastSSID() const { return lastSSID_; }

private:
    explicit AutoConnectManager(Dependencies dependencies);
    void registerObservers();
    void connect(const clientapi::ServerBundle& bundle);
    template <typename Then>
    void waitForValidStatus(Then then);
    VPNWrapperLogger& log() const { return *deps_.logger; }

    Dependencies deps_;
    std::optional<std::string> currentSSID_;
    std::optional<std::string> lastSSID_;
    std::vector<platform::ObserverToken> observers_;
};

// Network names are outside input: control characters are escaped before they reach a
// log line ("\n" as "\u000A").
std::string escapedForLog(const std::string& text);

} // namespace velmora
