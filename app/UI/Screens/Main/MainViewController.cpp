#include "UI/Screens/Main/MainViewController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/Logger/LineLogger.h"
#include "Core/NotificationNames.h"
#include "Core/ServiceHosts.h"
#include "UI/Screens/Main/AboutDialog.h"
#include "UI/Screens/Main/Logic/ActionBarModel.h"
#include "UI/Screens/Main/Logic/PopoverHeight.h"

#include "platform/concurrency/MainThreadObserver.h"

#include <QGraphicsDropShadowEffect>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

MainViewController::MainViewController(std::shared_ptr<MainViewControllerDataProvider> dataProvider,
                                       std::shared_ptr<MainViewActionsHandler> actionsHandler, SendEvent tallyra,
                                       std::unique_ptr<MainViewFactory> viewFactory, QWidget* parent)
    : QWidget(parent),
      dataProvider_(std::move(dataProvider)),
      actionsHandler_(std::move(actionsHandler)),
      tallyra_(std::move(tallyra)),
      viewFactory_(std::move(viewFactory)) {
    ViewHelpers::setBackground(this, palette::listBackground);
    resize(popoverWidth, popoverHeight);
    setUpViews();
    observeNotifications();
    reloadContent();
    LineLogger::shared()->info("[Main] Loaded main app controller");
}

MainViewController::~MainViewController() { *alive_ = false; }

void MainViewController::setUpViews() {
    connectionStatusView_ = viewFactory_->makeConnectionStatusView();
    mainListView_ = viewFactory_->makeMainListView();
    nonCompliantDeviceView_ = viewFactory_->makeNonCompliantDeviceView();
    actionBarView_ = viewFactory_->makeActionBarView();
    alwaysOnView_ = viewFactory_->makeAlwaysOnView();

    // Hidden until the first content says otherwise, so the banner's first showing is real.
    nonCompliantDeviceView_->QWidget::setVisible(false);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(connectionStatusView_);
    stack->addWidget(mainListView_, 1);
    stack->addWidget(nonCompliantDeviceView_, 1);
    auto* container = new QWidget;
    container->setObjectName(QStringLiteral("actionBarContainer"));
    container->setAttribute(Qt::WA_StyledBackground);
    container->setStyleSheet(QStringLiteral("#actionBarContainer { background: rgb(36, 42, 51); "
                                            "border-bottom-left-radius: 6px; border-bottom-right-radius: 6px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(container);
    shadow->setColor(QColor(0, 0, 0, 128));
    shadow->setOffset(0, 0);
    shadow->setBlurRadius(1);
    container->setGraphicsEffect(shadow);
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->addWidget(actionBarView_);
    stack->addWidget(container);
    stack->addWidget(alwaysOnView_);
    wireActionBar();
}

void MainViewController::wireActionBar() {
    auto actions = actionsHandler_;
    actionBarView_->onGetHelp = [actions] {
        if (actions && actions->urlOpener) actions->urlOpener->open(ActionBarModel::helpURL(), [](bool) {});
    };
    auto& services = viewFactory_->services();
    auto reveal = services.revealLogFile;
    actionBarView_->onActivityLog = [reveal] {
        if (reveal) reveal();
    };
    actionBarView_->onAbout = [] { AboutDialog::present(); };
    std::weak_ptr<bool> alive = alive_;
    actionBarView_->onPreferences = [alive, actions] {
        if (!alive.lock() || !actions) return;
        actions->openPreferences();
    };
    auto terminate = services.terminate;
    actionBarView_->onQuit = [terminate] {
        LineLogger::shared()->info("[Main] The app is going to be terminated");
        if (terminate) terminate();
    };
}

void MainViewController::observeNotifications() {
    QPointer<MainViewController> weak(this);
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name :
         {NotificationName::serverBundlesDidChangeNotificationKey, NotificationName::appStateDidChange,
          NotificationName::didAuthenticateNotificationKey, NotificationName::didLoginNotificationKey,
          NotificationName::userLocationDidChangeNotificationKey, NotificationName::gatewaysMustChange,
          NotificationName::languageDidChangeNotificationKey,
          NotificationName::organizationSettingsDidChangeNotificationKey,
          NotificationName::pinnedServerBundlesDidChangeKey}) {
        observers_.push_back(platform::addMainThreadObserver(center, name, [weak](const platform::Notification&) {
            if (weak) weak->loadData();
        }));
    }
    observers_.push_back(platform::addMainThreadObserver(center, NotificationName::didLogoutNotificationKey,
                                                         [weak](const platform::Notification&) {
                                                             if (weak) weak->didLogout();
                                                         }));
}

void MainViewController::didLogout() { mainListView_->setItems({}); }

void MainViewController::reloadContent() {
    QPointer<MainViewController> weak(this);
    auto content = dataProvider_->buildNotices([weak] {
        if (weak) weak->reloadContent();
    });
    connectionStatusView_->setVisible(content.showsConnectionStatus);
    mainListView_->hide();
    nonCompliantDeviceView_->setVisible(false);
    if (content.isPostureCheck) {
        nonCompliantDeviceView_->setOnDidFinish(content.onDidFinish);
        nonCompliantDeviceView_->setVisible(true);
        return;
    }
    mainListView_->show();
    mainListView_->setItems(std::move(content.rows));
    mainListView_->reloadData();
}

QSize MainViewController::sizeHint() const {
    static_assert(PopoverHeight::maximum == popoverHeight);
    QSize hint = QWidget::sizeHint();
    // The wrapped texts (the always-on banner's) at the popover's own width: the plain hint
    // guesses them narrower and taller, and the list would stretch over the difference as
    // an empty band above the action bar.
    if (layout() && layout()->hasHeightForWidth()) hint.setHeight(layout()->totalHeightForWidth(popoverWidth));
    if (mainListView_ && !mainListView_->isHidden()) {
        // The layout adds the parts with no spacing: what is not the list is the rest.
        const int otherParts = hint.height() - mainListView_->sizeHint().height();
        hint.setHeight(PopoverHeight::height(otherParts, mainListView_->contentHeight(popoverHeight, popoverWidth)));
    } else {
        hint.setHeight(std::min(hint.height(), popoverHeight));
    }
    return {popoverWidth, hint.height()};
}

void MainViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every opening of the popover.
    if (tallyra_) tallyra_("Main", "Show main screen");
}

std::unique_ptr<MainViewController> makeMainViewController(std::weak_ptr<MainViewActionsHandlerDelegate> delegate,
                                                           MainScreenServices services) {
    auto actionsHandler = std::make_shared<MainViewActionsHandler>(services.appStateManager, services.connectionHelper,
                                                                   services.userSettingsRepository, std::move(delegate),
                                                                   services.urlOpener);
    auto dataProvider = MainViewControllerDataProvider::make(
        {services.organizationGatewaysDataProvider, services.pinnedGatewaysDataProvider,
         services.sharedGatewaysDataProvider, services.serversUpdateManager, services.organizationSettingsRepository,
         services.acknowledgedOrganizationSettingsRepository, actionsHandler, services.appVersionStatus,
         services.appSettings, services.extensionStatus, services.helperStatus});
    auto tallyra = services.sendEvent;
    auto viewFactory = std::make_unique<MainViewFactory>(std::move(services));
    return std::make_unique<MainViewController>(dataProvider, actionsHandler, tallyra, std::move(viewFactory));
}

} // namespace velmora
