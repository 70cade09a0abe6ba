#include "UI/Screens/Preferences/Logic/AdvancedSettingsActions.h"

#include "Core/LocalizedString.h"

namespace velmora {

platform::NotificationCenter& AdvancedSettingsActions::center() const {
    return dependencies_.center ? *dependencies_.center : platform::NotificationCenter::defaultCenter();
}

void AdvancedSettingsActions::reload() {
    if (auto target = view.lock()) target->reloadSettings();
}

void AdvancedSettingsActions::confirmThen(std::function<void(AdvancedSettingsActions&)> apply) {
    VPNStatus status = dependencies_.vpnStatus ? dependencies_.vpnStatus() : VPNStatus();
    bool ferrowaveUp = (status.isConnected() || status.isConnecting()) &&
                       status.serverProtocol() == clientapi::ServerProtocol::ferrowave;
    auto target = view.lock();
    if (!ferrowaveUp || !target) {
        apply(*this);
        return;
    }
    std::weak_ptr<AdvancedSettingsActions> weak = weak_from_this();
    target->presentConfirmationSheet(localizedString("advanced_include_all_networks_change_title"),
                                     localizedString("advanced_include_all_networks_change_message"),
                                     SettingsScreenPresenting::Style::informational,
                                     {{localizedString("ok"),
                                       [weak, apply] {
                                           if (auto self = weak.lock()) apply(*self);
                                       }},
                                      {localizedString("cancel"), [weak] {
                                           if (auto self = weak.lock()) self->reload();
                                       }}});
}

void AdvancedSettingsActions::includeAllNetworksDidChange(bool value) {
    confirmThen([value](AdvancedSettingsActions& self) { self.applyIncludeAllNetworks(value); });
}

void AdvancedSettingsActions::includeLocalNetworksDidChange(bool value) {
    confirmThen([value](AdvancedSettingsActions& self) { self.applyIncludeLocalNetworks(value); });
}

void AdvancedSettingsActions::applyIncludeAllNetworks(bool value) {
    if (auto& settings = dependencies_.userSettingsRepository) {
        settings->setTunnelMostNetworkTraffic(value);
        // Local networks ride on all networks: off with it.
        if (!value) settings->setTunnelLocalNetworkTraffic(false);
    }
    center().post("tunnelMostNetworkTrafficDidChangeKey");
    reload();
}

void AdvancedSettingsActions::applyIncludeLocalNetworks(bool value) {
    if (auto& settings = dependencies_.userSettingsRepository) settings->setTunnelLocalNetworkTraffic(value);
    center().post("tunnelLocalNetworkTrafficDidChangeKey");
    reload();
}

} // namespace velmora
