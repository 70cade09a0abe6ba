/*
 * Applies a protocol choice at once or, while a tunnel is up or coming up, first puts a question
 * to the delegate, whose "ok" button finishes the job. Both ways end in applyProtocol.
 */
#include "UI/Screens/Preferences/Logic/VPNProtocolViewInteractor.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"

#include "platform/concurrency/NotificationCenter.h"

namespace velmora {

VPNProtocolType VPNProtocolViewInteractor::currentProtocol() const {
    return vpnProtocolType(userSettingsRepository->preferredProtocol());
}

void VPNProtocolViewInteractor::selectProtocol(VPNProtocolType type) {
    const auto status = connectionHelper->connectionStatus();
    const bool tunnelUp = status.isConnected() || status.isConnecting();
    if (!tunnelUp || type == VPNProtocolType::automatic) {
        applyProtocol(type);
        return;
    }
    // Without a delegate there is nobody to ask: the choice is dropped.
    auto target = delegate.lock();
    if (!target) return;
    // The buttons are handed to the delegate, which may keep them while the question is open; a
    // strong capture would keep this object alive with them.
    std::weak_ptr<VPNProtocolViewInteractor> weak = weak_from_this();
    std::vector<SettingsScreenPresenting::Button> buttons;
    buttons.emplace_back(localizedString("ok"), [weak, type] {
        if (auto self = weak.lock()) self->applyProtocol(type);
    });
    buttons.emplace_back(localizedString("cancel"), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Nothing has been stored yet, so this reads the old choice and lets the delegate draw it
        // again.
        if (auto current = self->delegate.lock()) current->protocolDidChange(self->currentProtocol());
    });
    target->presentConfirmation(localizedString("vpn_protocol_change_title"), localizedString("vpn_protocol_change_message"),
                                SettingsScreenPresenting::Style::warning, std::move(buttons));
}

void VPNProtocolViewInteractor::applyProtocol(VPNProtocolType type) {
    // Stored first, so that a delegate or observer reading the setting back finds the new choice.
    userSettingsRepository->setPreferredProtocol(serverProtocol(type));
    if (auto target = delegate.lock()) target->protocolDidChange(type);
    platform::NotificationCenter::defaultCenter().post(NotificationName::gatewaysMustChange);
}

} // namespace velmora
