#pragma once

#include "Common/Logic/DropdownMenuModel.h"
#include "UI/Screens/Main/Logic/GatewaysDataProvider.h"

#include <memory>
#include <utility>
#include <vector>

namespace velmora {

// The gateways the member can pick for auto-connect: "-" (none), then the organization's
// and the shared section, each as a separator, a header with the section's title and one
// row per gateway carrying the gateway's numeric id and its name. Pinned gateways are not
// a section of their own (they appear in the other two).
class AutoConnectDataProvider {
public:
    using Row = std::pair<DropdownItemType, DropdownItem>;

    AutoConnectDataProvider(std::shared_ptr<GatewaysDataProvider> organizationGatewaysDataProvider,
                            std::shared_ptr<GatewaysDataProvider> pinnedGatewaysDataProvider,
                            std::shared_ptr<GatewaysDataProvider> sharedGatewaysDataProvider)
        : organizationGatewaysDataProvider(std::move(organizationGatewaysDataProvider)),
          pinnedGatewaysDataProvider(std::move(pinnedGatewaysDataProvider)),
          sharedGatewaysDataProvider(std::move(sharedGatewaysDataProvider)) {}

    const std::shared_ptr<GatewaysDataProvider> organizationGatewaysDataProvider;
    const std::shared_ptr<GatewaysDataProvider> pinnedGatewaysDataProvider;
    const std::shared_ptr<GatewaysDataProvider> sharedGatewaysDataProvider;

    std::vector<Row> makeDropdownItems() const;

    // The rows as the dropdown control takes them, one section per row.
    static std::vector<DropdownSection> sections(const std::vector<Row>& rows);
};

} // namespace velmora
