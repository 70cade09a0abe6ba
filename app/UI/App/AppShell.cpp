#include "UI/App/AppShell.h"

#include "UI/App/Application.h"
#include "UI/App/QuitAlertPresenter.h"
#include "UI/Screens/Onboarding/NavigationWindowView.h"

#include "platform/base/BundleInfo.h"
#include "platform/system/DistributedNotificationCenter.h"

#include <QApplication>
#include <QSystemTrayIcon>

namespace velmora {

namespace {
// The launcher observes this name with the application's identifier as object.
constexpr const char* terminateLauncherNotification = "Velmora.TerminateLauncherApplication";
} // namespace

AppShell::AppShell(Services services, std::shared_ptr<AppScreensFactory> screens, std::shared_ptr<AppViewFactory> views)
    : AppShell(nullptr, std::move(services), std::move(screens), std::move(views)) {}

AppShell::AppShell(std::unique_ptr<StatusItem> shownItem, Services services, std::shared_ptr<AppScreensFactory> screens,
                   std::shared_ptr<AppViewFactory> views)
    : services_(std::move(services)), screens_(std::move(screens)), views_(std::move(views)),
      statusItem_(std::move(shownItem)) {
    if (!services_.logger) {
        services_.logger = LineLogger::shared();
    }
    auto logger = services_.logger;

    StatusItem::MenuActions actions;
    actions.canCheckForUpdates = services_.canCheckForUpdates;
    actions.updatesUnavailableReason = services_.updatesUnavailableReason;
    actions.watchUpdatesAvailability = services_.watchUpdatesAvailability;
    actions.checkForUpdates = services_.checkForUpdates;
    actions.revealActivityLog = services_.revealActivityLog;
    actions.uninstallExtension = services_.uninstallExtension;
    actions.quit = [logger] {
        logger->info("[StatusBarHelper] The app is going to be terminated");
        Application::terminate();
    };
    if (statusItem_) {
        statusItem_->setActions(std::move(actions));
        statusItem_->follow(services_.appState);
    } else {
        statusItem_ = std::make_unique<StatusItem>(services_.appState, std::move(actions));
    }

    popover_ = std::shared_ptr<PopoverWindow>(new PopoverWindow(views_), [](PopoverWindow* window) {
        window->deleteLater();
    });
    popover_->trayIconGeometry = [this] { return statusItem_->trayIcon().geometry(); };
    popover_->lastClickPosition = [this] { return statusItem_->lastClickPosition(); };

    auto parts = services_.coordinator;
    parts.appSettings = services_.appSettings;
    parts.popover = popover_;
    parts.screens = screens_;
    parts.logger = services_.logger;
    auto attachDelegates = parts.attachDelegates;
    parts.attachDelegates = [this, attachDelegates](const std::shared_ptr<AppCoordinator>& coordinator) {
        statusItem_->helper().setDelegate(coordinator);
        if (attachDelegates) attachDelegates(coordinator);
    };
    coordinator_ = AppCoordinator::make(std::move(parts));

    AppDelegate::Parts delegateParts;
    delegateParts.appCoodinator = coordinator_;
    delegateParts.appSettings = services_.appSettings;
    delegateParts.deepLinkManager = services_.deepLinkManager;
    delegateParts.currentStatus = services_.currentStatus;
    delegateParts.disconnect = services_.disconnect;
    delegateParts.forceSingletons = services_.forceSingletons;
    delegateParts.crashReporter = services_.crashReporter;
    delegateParts.crashReporterAPIKey = services_.crashReporterAPIKey;
    delegateParts.presentQuitAlert = [](const AppDelegate::QuitAlert& alert, AppDelegate::QuitAlertAnswer answer) {
        QuitAlertPresenter::present(alert, std::move(answer));
    };
    delegateParts.replyToApplicationShouldTerminate = [this](bool terminate) {
        if (terminate && exit) exit(0);
    };
    delegateParts.bringNavigationWindowToFront = [] {
        // The first navigation window (the onboarding's, where the web sign-in returns to),
        // brought forward and centred; none open: nothing to do.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* navigation = dynamic_cast<NavigationWindowView*>(window)) {
                navigation->showWindow();
                return;
            }
        }
    };
    delegateParts.postLauncherTermination = [] {
        platform::DistributedNotificationCenter::defaultCenter().post(terminateLauncherNotification,
                                                                      platform::BundleInfo::identifier);
    };
    delegateParts.logger = services_.logger;
    appDelegate_ = std::make_shared<AppDelegate>(std::move(delegateParts));
    // Every Quit (the status item's menu, the popover's gear menu) asks the application,
    // and the application asks the quit decision.
    Application::setTerminateHandler([this] { requestQuit(); });
}

AppShell::~AppShell() {
    Application::setTerminateHandler(nullptr);
    popover_->hide();
}

bool AppShell::hasTrayHost() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void AppShell::launch() {
    statusItem_->show();
    appDelegate_->applicationDidFinishLaunching();
    // A click on an item shown early opens now what it would have opened then.
    statusItem_->takeClicks();
    if (!hasTrayHost() && !popover_->isShown()) {
        services_.logger->info("[AppDelegate] No status item host: the popover opens instead");
        coordinator_->togglePopover();
    }
}

void AppShell::requestQuit() {
    if (appDelegate_->applicationShouldTerminate() == AppDelegate::TerminateReply::terminateNow && exit) {
        exit(0);
    }
}

void AppShell::openURLs(const std::vector<std::string>& urls) {
    appDelegate_->openURLs(urls);
}

void AppShell::reopen() {
    if (!hasTrayHost() && popover_->isShown()) {
        // Without a status item the popover is the only way in: a reopen never hides it.
        popover_->show();
        return;
    }
    appDelegate_->applicationShouldHandleReopen();
}

void AppShell::userNotificationDidActivate() {
    appDelegate_->userNotificationDidActivate();
}

} // namespace velmora
