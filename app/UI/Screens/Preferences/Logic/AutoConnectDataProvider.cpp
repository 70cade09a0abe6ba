#include "UI/Screens/Preferences/Logic/AutoConnectDataProvider.h"

namespace velmora {

std::vector<AutoConnectDataProvider::Row> AutoConnectDataProvider::makeDropdownItems() const {
    std::vector<Row> rows;
    rows.emplace_back(DropdownItemType::other, DropdownItem{std::nullopt, "-", {}});
    for (const auto& provider : {organizationGatewaysDataProvider, sharedGatewaysDataProvider}) {
        if (!provider) continue;
        auto section = provider->section();
        if (!section) continue;
        rows.emplace_back(DropdownItemType::separator, DropdownItem{});
        rows.emplace_back(DropdownItemType::header, DropdownItem{std::nullopt, section->title, {}});
        for (const auto& gateway : section->gateways) {
            if (!gateway) continue;
            rows.emplace_back(DropdownItemType::other,
                              DropdownItem{gateway->serverBundle.id, gateway->serverBundle.name.value_or(""), {}});
        }
    }
    return rows;
}

std::vector<DropdownSection> AutoConnectDataProvider::sections(const std::vector<Row>& rows) {
    std::vector<DropdownSection> list;
    for (const auto& [type, item] : rows) {
        if (type == DropdownItemType::separator) {
            list.push_back({type, std::nullopt});
        } else {
            list.push_back({type, std::vector<DropdownItem>{item}});
        }
    }
    return list;
}

} // namespace velmora
