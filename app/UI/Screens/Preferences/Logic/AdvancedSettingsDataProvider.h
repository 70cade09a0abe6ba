#pragma once

#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "UI/Screens/Preferences/Logic/SettingsItems.h"

#include <memory>

namespace velmora {

class AdvancedSettingsDataProviderDelegate {
public:
    virtual ~AdvancedSettingsDataProviderDelegate() = default;
    virtual void includeAllNetworksDidChange(bool value) = 0;
    virtual void includeLocalNetworksDidChange(bool value) = 0;
};

// The Advanced tab's items: a notice and the two tunnel-traffic switches; local networks
// can be included only while all networks are.
class AdvancedSettingsDataProvider : public std::enable_shared_from_this<AdvancedSettingsDataProvider> {
public:
    explicit AdvancedSettingsDataProvider(std::shared_ptr<UserSettingsRepository> userSettingsRepository)
        : userSettingsRepository(std::move(userSettingsRepository)) {}

    std::weak_ptr<AdvancedSettingsDataProviderDelegate> delegate;
    const std::shared_ptr<UserSettingsRepository> userSettingsRepository;

    std::vector<settings::Item> makeItems();
};

} // namespace velmora
