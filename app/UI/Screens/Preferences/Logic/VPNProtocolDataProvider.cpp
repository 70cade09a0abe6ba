/*
 * Builds the protocol tab as a single untitled group of radio rows. Both ways of making the items
 * differ only in the test for which row is on, and the shared builder applies that test to each
 * protocol. A tap changes nothing here; it is handed to the delegate.
 */
#include "UI/Screens/Preferences/Logic/VPNProtocolDataProvider.h"

#include "Core/LocalizedString.h"

namespace velmora {

std::vector<settings::Item> VPNProtocolDataProvider::makeItems() {
    const auto stored = userSettingsRepository->preferredProtocol();
    const std::optional<std::string> storedTechnology =
        stored ? std::optional<std::string>(clientapi::rawValue(*stored)) : std::nullopt;
    // With nothing stored, only the automatic row is on. Capturing the locals by reference works
    // because the builder calls this test before it returns and does not keep it.
    return rows([&](VPNProtocolType type) {
        if (type == VPNProtocolType::automatic) return !stored;
        return storedTechnology.has_value() && technologyIdentifier(type) == storedTechnology;
    });
}

std::vector<settings::Item> VPNProtocolDataProvider::makeItems(VPNProtocolType pending) {
    return rows([pending](VPNProtocolType type) { return type == pending; });
}

std::vector<settings::Item> VPNProtocolDataProvider::rows(const std::function<bool(VPNProtocolType)>& isOn) {
    // Rows can outlive the provider, so their closures hold it weakly, and a tap after the
    // provider or its delegate is gone does nothing. The provider must itself be owned by a shared
    // pointer, or this stays empty and taps are lost.
    std::weak_ptr<VPNProtocolDataProvider> weak = weak_from_this();
    auto radio = [&](VPNProtocolType type, bool on) {
        return settings::GroupItem::radio(localizedString(titleKey(type)), localizedString(descriptionKey(type)), on, true,
                                          [weak, type] {
                                              auto self = weak.lock();
                                              if (!self) return;
                                              if (auto target = self->delegate.lock()) target->didSelectProtocol(type);
                                          });
    };
    std::vector<settings::GroupItem> list;
    list.push_back(radio(VPNProtocolType::automatic, isOn(VPNProtocolType::automatic)));
    list.push_back(settings::GroupItem::separator());
    list.push_back(settings::GroupItem::title(localizedString("protocol_group_title")));
    list.push_back(settings::GroupItem::info(localizedString("protocol_group_note")));
    for (auto type : {VPNProtocolType::ferrowave, VPNProtocolType::ikev2, VPNProtocolType::ovpnUdp, VPNProtocolType::ovpnTcp}) {
        list.push_back(radio(type, isOn(type)));
    }
    return {settings::Item::group(std::nullopt, std::move(list))};
}

} // namespace velmora
