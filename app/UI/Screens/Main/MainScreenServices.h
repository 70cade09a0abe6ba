/*
 * Bundles what the main screen depends on, so that the screen receives its collaborators and
 * doesn't look them up. makeMainScreenServices fills it field by field, and the result is passed
 * on to makeMainViewController. Shared objects are held by shared_ptr, while single actions and
 * queries are plain functions.
 */
#pragma once

#include "Core/AppSettings.h"
#include "LocalDatabase/Stores/DeviceSettingsRepository.h"
#include "UI/Screens/Main/Logic/AlwaysOnBannerModel.h"
#include "UI/Screens/Main/Logic/Clipboard.h"
#include "UI/Screens/Main/Logic/MainViewControllerDataProvider.h"
#include "UI/Screens/Main/Logic/PostureBannerModel.h"

#include "platform/concurrency/Publisher.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// The application-wide objects the main screen is built from.
struct MainScreenServices {
    std::shared_ptr<AppStateProviding> appStateManager;
    std::shared_ptr<GatewayConnectionControl> connectionHelper;
    std::shared_ptr<UserSettingsRepository> userSettingsRepository;
    std::shared_ptr<URLOpener> urlOpener;
    std::shared_ptr<GatewaysDataProvider> organizationGatewaysDataProvider;
    std::shared_ptr<GatewaysDataProvider> pinnedGatewaysDataProvider;
    std::shared_ptr<GatewaysDataProvider> sharedGatewaysDataProvider;
    std::shared_ptr<GatewayCatalogueRefresh> serversUpdateManager;
    std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;
    std::shared_ptr<AcknowledgedOrganizationSettingsRepository> acknowledgedOrganizationSettingsRepository;
    // A function and not a stored value, so each call gets the current status.
    std::function<AppVersionCheck::Status()> appVersionStatus;
    std::shared_ptr<AppSettings> appSettings;
    // Pairs a query for the present value with a publisher of its changes.
    MainViewControllerDataProvider::ExtensionStatus extensionStatus;
    // Stays at its defaults when the core has no connection manager.
    MainViewControllerDataProvider::HelperStatus helperStatus;
    // Analytics: (category, action).
    std::function<void(const std::string&, const std::string&)> sendEvent;
    std::shared_ptr<ComplianceChecking> dspComplianceChecker;
    std::function<platform::Promise<void>()> loadUserServicesCredentials;
    // Its completion receives false when there is no always-on manager to pause.
    AlwaysOnBannerModel::PauseKillSwitch pauseKillSwitch;
    // Empty until filled in, which lets the struct be created before the publisher exists.
    std::optional<platform::Publisher<AlwaysOnStatus>> alwaysOnStatus;
    std::shared_ptr<DeviceSettingsRepository> deviceSettingsRepository;
    std::shared_ptr<Clipboard> clipboard;
    // Shows the current log file in the file manager.
    std::function<void()> revealLogFile;
    // Ends the application through its termination road.
    std::function<void()> terminate;
};

} // namespace velmora
