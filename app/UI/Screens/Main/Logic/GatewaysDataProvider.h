#pragma once

#include "UI/Screens/Main/Logic/Gateway.h"
#include "UI/Screens/Main/Logic/MainViewActionsHandler.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// One section of the gateway list: its title, its gateways in display order, and whether
// its rows take clicks (not while the member's account is inactive or there is no network).
struct GatewaySection {
    std::string title;
    std::vector<std::shared_ptr<Gateway>> gateways;
    bool isEnabled = true;
};

// Gives the gateway providers the actions handler through which every row action runs.
class GatewaysDataProviderDelegate {
public:
    virtual ~GatewaysDataProviderDelegate() = default;
    virtual std::shared_ptr<MainViewActionsHandler> actionsHandler() const = 0;
};

// Builds one section of the list on demand, afresh from the database and the app state.
class GatewaysDataProvider {
public:
    virtual ~GatewaysDataProvider() = default;
    virtual std::weak_ptr<GatewaysDataProviderDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<GatewaysDataProviderDelegate> delegate) = 0;
    // None when the provider has no gateways.
    virtual std::optional<GatewaySection> section() = 0;
};

} // namespace velmora
