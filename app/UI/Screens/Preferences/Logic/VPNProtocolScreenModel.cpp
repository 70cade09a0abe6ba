#include "UI/Screens/Preferences/Logic/VPNProtocolScreenModel.h"

#include "Core/LocalizedString.h"

namespace velmora {

void VPNProtocolScreenModel::viewDidLoad() {
    dataProvider->delegate = weak_from_this();
    interactor->delegate = weak_from_this();
    protocolDidChange(interactor->currentProtocol());
    if (tallyra) tallyra->track("Preferences", "Open VPN Protocol preferences", "");
    rebuild();
}

void VPNProtocolScreenModel::rebuild() {
    auto items = dataProvider->makeItems();
    if (onItems) onItems(std::move(items));
}

void VPNProtocolScreenModel::didSelectProtocol(VPNProtocolType type) {
    tapped_ = type;
    interactor->selectProtocol(type);
    tapped_.reset();
}

void VPNProtocolScreenModel::protocolDidChange(VPNProtocolType type) {
    if (tallyra) tallyra->track("VPN Protocol", "Select VPN Protocol", "Selected " + localizedString(titleKey(type)));
    rebuild();
}

void VPNProtocolScreenModel::presentConfirmation(const std::string& title, const std::string& message,
                                                 SettingsScreenPresenting::Style style,
                                                 std::vector<SettingsScreenPresenting::Button> buttons) {
    // While the member is asked, the tapped row is the one choice shown (its button has
    // turned itself on; the stored choice's must go off); an answer redraws the rows.
    if (tapped_ && onItems) onItems(dataProvider->makeItems(*tapped_));
    if (onConfirmation) onConfirmation(title, message, style, std::move(buttons));
}

} // namespace velmora
