#pragma once

#include "VPN/AppStateProviding.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "UI/Screens/Main/Logic/Clipboard.h"
#include "UI/Screens/Main/Logic/ConnectionStatusModel.h"
#include "UI/Screens/Main/Logic/GatewayConnectionControl.h"

#include "platform/concurrency/CancellableSet.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/PassthroughSubject.h"

#include <memory>
#include <optional>
#include <string>

namespace velmora {

// Drives the connection status panel: each app-state, device-name or language change
// sends the panel's model and then the host name to show (or none).
class ConnectionStatusInnerViewModel : public std::enable_shared_from_this<ConnectionStatusInnerViewModel> {
public:
    enum class Input { viewDidLoad, disconnectButtonPressed, clipboardButtonPressed };

    struct Output {
        enum class Kind { appStateDidChange, fqdnDidChange };
        Kind kind;
        ConnectionStatusModel model;       // appStateDidChange
        std::optional<std::string> value;  // fqdnDidChange
    };

    static std::shared_ptr<ConnectionStatusInnerViewModel> make(
        std::shared_ptr<AppStateProviding> appStateManager, std::shared_ptr<GatewayConnectionControl> connectionHelper,
        std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository,
        std::shared_ptr<UserSettingsRepository> userSettingsRepository, std::shared_ptr<Clipboard> clipboard);

    const platform::PassthroughSubject<Output>& output() const { return output_; }
    // Subscribes the model to the view's inputs; the subscription lives with the model.
    void bind(const platform::Publisher<Input>& input);
    void handle(Input input);

    const std::optional<std::string>& fqdn() const { return fqdn_; }
    // The host name for a state: only connected smart-access gateways of an organization
    // that uses smart access have one (the stored device name's fqdn, else the in-tunnel
    // address).
    std::optional<std::string> hostName(const AppState& state) const;

private:
    ConnectionStatusInnerViewModel() = default;
    void recompute();

    std::shared_ptr<AppStateProviding> appStateManager_;
    std::shared_ptr<GatewayConnectionControl> connectionHelper_;
    std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository_;
    std::shared_ptr<UserSettingsRepository> userSettingsRepository_;
    std::shared_ptr<Clipboard> clipboard_;
    platform::PassthroughSubject<Output> output_;
    platform::CancellableSet subscriptions_;
    std::vector<platform::ObserverToken> observers_;
    std::optional<std::string> fqdn_;
};

} // namespace velmora
