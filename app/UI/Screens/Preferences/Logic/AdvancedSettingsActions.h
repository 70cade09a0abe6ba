#pragma once

#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "UI/Screens/Preferences/Logic/AdvancedSettingsDataProvider.h"
#include "UI/Screens/Preferences/Logic/SettingsScreenPresenting.h"
#include "VPN/VPNStatus.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>

namespace velmora {

// What the Advanced tab does with a switch change: asked first while a Ferrowave tunnel is
// up or coming up (the only tunnel the options change, by reconnecting it); stored and
// announced; then the rows are rebuilt.
class AdvancedSettingsActions : public AdvancedSettingsDataProviderDelegate,
                                public std::enable_shared_from_this<AdvancedSettingsActions> {
public:
    struct Dependencies {
        std::function<VPNStatus()> vpnStatus;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        platform::NotificationCenter* center = nullptr; // the default centre when none
    };

    explicit AdvancedSettingsActions(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    std::weak_ptr<SettingsScreenPresenting> view;

    void includeAllNetworksDidChange(bool value) override;
    void includeLocalNetworksDidChange(bool value) override;

    void applyIncludeAllNetworks(bool value);
    void applyIncludeLocalNetworks(bool value);

private:
    void confirmThen(std::function<void(AdvancedSettingsActions&)> apply);
    void reload();
    platform::NotificationCenter& center() const;

    Dependencies dependencies_;
};

} // namespace velmora
