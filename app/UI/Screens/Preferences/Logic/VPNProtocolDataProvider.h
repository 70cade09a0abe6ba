#pragma once

#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "UI/Screens/Preferences/Logic/SettingsItems.h"
#include "UI/Screens/Preferences/Logic/VPNProtocolType.h"

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// Told the choice of a tapped radio row.
class VPNProtocolViewDataProviderDelegate {
public:
    virtual ~VPNProtocolViewDataProviderDelegate() = default;
    virtual void didSelectProtocol(VPNProtocolType type) = 0;
};

// The VPN protocol tab's rows: Automatic, then the four protocols in the order Ferrowave,
// IKEv2, OpenVPN UDP, OpenVPN TCP. A row is on when its technology is the stored one, so a
// stored proxy protocol turns no row on.
class VPNProtocolDataProvider : public std::enable_shared_from_this<VPNProtocolDataProvider> {
public:
    explicit VPNProtocolDataProvider(std::shared_ptr<UserSettingsRepository> userSettingsRepository)
        : userSettingsRepository(std::move(userSettingsRepository)) {}

    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;
    std::weak_ptr<VPNProtocolViewDataProviderDelegate> delegate;

    std::vector<settings::Item> makeItems();
    // The rows while a picked choice waits for the member's confirmation: that row alone is on.
    std::vector<settings::Item> makeItems(VPNProtocolType pending);

private:
    std::vector<settings::Item> rows(const std::function<bool(VPNProtocolType)>& isOn);
};

} // namespace velmora
