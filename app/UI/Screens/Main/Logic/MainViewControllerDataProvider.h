#pragma once

#include "Core/AppSettings.h"
#include "Core/AppVersionCheck.h"
#include "Sync/AcknowledgedOrganizationSettingsRepository.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "UI/Screens/Main/Logic/GatewayCatalogueRefresh.h"
#include "UI/Screens/Main/Logic/GatewaysDataProvider.h"
#include "UI/Screens/Main/Logic/MainScreenContent.h"
#include "UI/Screens/Main/Logic/MainViewActionsHandler.h"

#include "platform/concurrency/CancellableSet.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/Publisher.h"

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// Decides what the main screen shows: the posture check alone, or the notices (tunnel
// service and OpenVPN helper warnings, app-version notice, forced-settings notice) above the three gateway
// sections, the loading row or the empty state; and whether the status panel shows. It
// owns the notices' actions and asks the screen to reload when their inputs change.
// Main thread only.
class MainViewControllerDataProvider : public GatewaysDataProviderDelegate,
                                       public std::enable_shared_from_this<MainViewControllerDataProvider> {
public:
    // The system-extension monitor as the screen needs it: whether the tunnel service's
    // extension is deactivated now, and each change of that.
    struct ExtensionStatus {
        std::function<bool()> isDeactivated;
        std::optional<platform::Publisher<bool>> deactivatedChanges;
    };
    // Whether the last connect ended because the OpenVPN helper could not be reached nor
    // started (and no tunnel came up since), and each change of that.
    struct HelperStatus {
        std::function<bool()> isUnavailable;
        std::optional<platform::Publisher<bool>> unavailableChanges;
    };

    struct Dependencies {
        std::shared_ptr<GatewaysDataProvider> organizationGatewaysDataProvider;
        std::shared_ptr<GatewaysDataProvider> pinnedGatewaysDataProvider;
        std::shared_ptr<GatewaysDataProvider> sharedGatewaysDataProvider;
        std::shared_ptr<GatewayCatalogueRefresh> serversUpdateManager;
        std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;
        std::shared_ptr<AcknowledgedOrganizationSettingsRepository> acknowledgedOrganizationSettingsRepository;
        std::shared_ptr<MainViewActionsHandler> actionsHandler;
        std::function<AppVersionCheck::Status()> appVersionStatus;
        std::shared_ptr<AppSettings> appSettings;
        ExtensionStatus extensionStatus;
        HelperStatus helperStatus;
    };

    // Builds the provider, makes it the delegate of the three gateway providers and
    // starts its observers.
    static std::shared_ptr<MainViewControllerDataProvider> make(Dependencies dependencies);

    std::shared_ptr<MainViewActionsHandler> actionsHandler() const override { return deps_.actionsHandler; }

    void attachToGatewayProviders();
    void startObserving();

    // Stores the reload action and computes the content afresh (nothing is cached).
    MainScreenContent buildNotices(std::function<void()> reloadAction);

    bool appVersionStatusNotificationHasBeenDismissed() const { return appVersionNoticeDismissed_; }

    // Seconds between an organization-settings change and the provider's own reload.
    static constexpr double organizationSettingsReloadDelay = 1.0;

private:
    explicit MainViewControllerDataProvider(Dependencies dependencies) : deps_(std::move(dependencies)) {}

    void reload() const;
    // Reloads on each change the publisher sends after its current value, on the main thread.
    void reloadOnChanges(const platform::Publisher<bool>& changes);
    void acknowledge();
    std::vector<MainListRow> gatewayRows();

    Dependencies deps_;
    std::function<void()> reloadAction_;
    bool appVersionNoticeDismissed_ = false;
    platform::CancellableSet subscriptions_;
    platform::ObserverToken appVersionObserver_;
    platform::ObserverToken organizationSettingsObserver_;
};

} // namespace velmora
