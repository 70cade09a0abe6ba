#pragma once

#include "Core/AnalyticsTracker.h"
#include "UI/Screens/Preferences/Logic/VPNProtocolDataProvider.h"
#include "UI/Screens/Preferences/Logic/VPNProtocolViewInteractor.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// The VPN protocol tab without its widgets: the provider's rows go to onItems after every
// choice, a tapped row goes to the interactor, each protocol in force is reported as
// ("VPN Protocol", "Select VPN Protocol", "Selected <title>"), and confirmations go to
// onConfirmation.
class VPNProtocolScreenModel : public VPNProtocolViewDataProviderDelegate,
                               public VPNProtocolViewInteractorDelegate,
                               public std::enable_shared_from_this<VPNProtocolScreenModel> {
public:
    VPNProtocolScreenModel(std::shared_ptr<VPNProtocolDataProvider> dataProvider,
                           std::shared_ptr<VPNProtocolViewInteractor> interactor, std::shared_ptr<AnalyticsTracker> tallyra)
        : dataProvider(std::move(dataProvider)), interactor(std::move(interactor)), tallyra(std::move(tallyra)) {}

    const std::shared_ptr<VPNProtocolDataProvider> dataProvider;
    const std::shared_ptr<VPNProtocolViewInteractor> interactor;
    const std::shared_ptr<AnalyticsTracker> tallyra;

    std::function<void(std::vector<settings::Item>)> onItems;
    std::function<void(const std::string& title, const std::string& message, SettingsScreenPresenting::Style style,
                       std::vector<SettingsScreenPresenting::Button> buttons)>
        onConfirmation;

    // Becomes the delegate of both, reports the stored choice and the opening, builds the rows.
    void viewDidLoad();
    void rebuild();

    void didSelectProtocol(VPNProtocolType type) override;
    void protocolDidChange(VPNProtocolType type) override;
    void presentConfirmation(const std::string& title, const std::string& message, SettingsScreenPresenting::Style style,
                             std::vector<SettingsScreenPresenting::Button> buttons) override;

private:
    // The row being handled, while the interactor decides whether to ask.
    std::optional<VPNProtocolType> tapped_;
};

} // namespace velmora
