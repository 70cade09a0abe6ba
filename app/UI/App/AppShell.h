#pragma once

#include "Core/AppSettings.h"
#include "VPN/AppState.h"
#include "Core/DeepLinks/DeepLinkManager.h"
#include "UI/App/AppViewFactory.h"
#include "UI/App/Logic/AppCoordinator.h"
#include "UI/App/Logic/AppDelegate.h"
#include "UI/App/PopoverWindow.h"
#include "UI/App/StatusItem.h"

#include "platform/system/ApplicationInstance.h"
#include "platform/concurrency/Publisher.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// The tray program put together: status item, popover, app coordinator and application
// delegate over the services the application core provides. Main thread only.
class AppShell {
public:
    // What the shell needs of the rest of the application.
    struct Services {
        std::shared_ptr<AppSettings> appSettings;
        std::shared_ptr<DeepLinkManager> deepLinkManager;
        platform::Publisher<AppState> appState{[](platform::Subscriber<AppState>) { return platform::AnyCancellable(); }};
        std::function<VPNStatus()> currentStatus;
        std::function<void()> disconnect;
        std::function<void()> forceSingletons;
        // Started by the application delegate at launch with the key.
        std::shared_ptr<platform::CrashReporter> crashReporter;
        std::string crashReporterAPIKey;
        // The app coordinator's services (hasCurrentUser, two-factor methods, extension
        // request, connection stop, analytics, delegate and presenter hook-ups); its
        // popover and screens are the shell's.
        AppCoordinator::Parts coordinator;
        std::function<bool()> canCheckForUpdates;
        // Why no check can ever be made here (shown in the disabled item).
        std::function<std::optional<std::string>()> updatesUnavailableReason;
        // Takes the call to make when that reason may have changed.
        std::function<void(std::function<void()>)> watchUpdatesAvailability;
        std::function<void()> checkForUpdates;
        std::function<void()> revealActivityLog;
        std::function<void()> uninstallExtension;
        std::shared_ptr<LineLogger> logger;
    };

    AppShell(Services services, std::shared_ptr<AppScreensFactory> screens, std::shared_ptr<AppViewFactory> views);
    // Takes over the status item the program showed before the rest of it was made.
    AppShell(std::unique_ptr<StatusItem> shownItem, Services services, std::shared_ptr<AppScreensFactory> screens,
             std::shared_ptr<AppViewFactory> views);
    ~AppShell();

    // Shows the status item and runs the launch; with no tray host the popover opens.
    void launch();
    // A quit from the menu: at once, later, or not at all (Part of the quit flow).
    void requestQuit();
    // A second start handed these over.
    void openURLs(const std::vector<std::string>& urls);
    void reopen();
    // A delivered notification's "show_button" was clicked.
    void userNotificationDidActivate();

    // Ends the event loop with this code (the quit flow's end, SIGTERM, SIGINT).
    std::function<void(int)> exit;

    bool hasTrayHost() const;
    StatusItem& statusItem() { return *statusItem_; }
    PopoverWindow& popover() { return *popover_; }
    const std::shared_ptr<AppCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<AppDelegate>& appDelegate() const { return appDelegate_; }

private:
    Services services_;
    std::shared_ptr<AppScreensFactory> screens_;
    std::shared_ptr<AppViewFactory> views_;
    std::unique_ptr<StatusItem> statusItem_;
    std::shared_ptr<PopoverWindow> popover_;
    std::shared_ptr<AppCoordinator> coordinator_;
    std::shared_ptr<AppDelegate> appDelegate_;
};

} // namespace velmora
