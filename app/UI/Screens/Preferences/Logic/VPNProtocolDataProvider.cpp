#include "UI/Screens/Preferences/Logic/VPNProtocolDataProvider.h"

#include "Core/LocalizedString.h"

namespace velmora {

std::vector<settings::Item> VPNProtocolDataProvider::makeItems() {
    const auto stored = userSettingsRepository->preferredProtocol();
    const std::optional<std::string> storedTechnology =
        stored ? std::optional<std::string>(clientapi::rawValue(*stored)) : std::nullopt;
    std::weak_ptr<VPNProtocolDataProvider> weak = weak_from_this();
    auto radio = [&](VPNProtocolType type, bool isOn) {
        return settings::GroupItem::radio(localizedString(titleKey(type)), localizedString(descriptionKey(type)), isOn, true,
                                          [weak, type] {
                                              auto self = weak.lock();
                                              if (!self) return;
                                              if (auto target = self->delegate.lock()) target->didSelectProtocol(type);
                                          });
    };
    std::vector<settings::GroupItem> rows;
    rows.push_back(radio(VPNProtocolType::automatic, !stored));
    rows.push_back(settings::GroupItem::separator());
    rows.push_back(settings::GroupItem::title(localizedString("protocol_group_title")));
    rows.push_back(settings::GroupItem::info(localizedString("protocol_group_note")));
    for (auto type : {VPNProtocolType::ferrowave, VPNProtocolType::ikev2, VPNProtocolType::ovpnUdp, VPNProtocolType::ovpnTcp}) {
        const bool isOn = storedTechnology && technologyIdentifier(type) == storedTechnology;
        rows.push_back(radio(type, isOn));
    }
    return {settings::Item::group(std::nullopt, std::move(rows))};
}

} // namespace velmora
