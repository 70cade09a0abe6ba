#pragma once

#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "UI/Screens/Preferences/Logic/SettingsScreenPresenting.h"
#include "UI/Screens/Preferences/Logic/VPNProtocolType.h"
#include "VPN/ConnectionHelperProtocol.h"

#include <memory>

namespace velmora {

// Told which protocol is in force after a choice (the stored one again after a cancel),
// and asked to show a confirmation.
class VPNProtocolViewInteractorDelegate {
public:
    virtual ~VPNProtocolViewInteractorDelegate() = default;
    virtual void protocolDidChange(VPNProtocolType type) = 0;
    virtual void presentConfirmation(const std::string& title, const std::string& message, SettingsScreenPresenting::Style style,
                                     std::vector<SettingsScreenPresenting::Button> buttons) = 0;
};

// Decides whether a chosen protocol needs the member's confirmation (a tunnel is connected
// or connecting and the choice is not Automatic) and stores it. Main queue.
class VPNProtocolViewInteractor : public std::enable_shared_from_this<VPNProtocolViewInteractor> {
public:
    VPNProtocolViewInteractor(std::shared_ptr<UserSettingsRepository> userSettingsRepository,
                              std::shared_ptr<ConnectionHelperProtocol> connectionHelper)
        : userSettingsRepository(std::move(userSettingsRepository)), connectionHelper(std::move(connectionHelper)) {}

    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;
    const std::shared_ptr<ConnectionHelperProtocol> connectionHelper;
    std::weak_ptr<VPNProtocolViewInteractorDelegate> delegate;

    // The stored preferred protocol as a choice.
    VPNProtocolType currentProtocol() const;
    void selectProtocol(VPNProtocolType type);
    // Stores the choice (only a change is saved), tells the delegate and posts "gatewaysMustChange".
    void applyProtocol(VPNProtocolType type);
};

} // namespace velmora
