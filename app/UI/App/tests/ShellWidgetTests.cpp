#include "Common/Views/Support/WindowTheme.h"
#include "UI/App/PopoverWindow.h"
#include "UI/App/QuitAlertPresenter.h"
#include "UI/App/StatusItem.h"
#include "UI/App/UnavailableScreensFactory.h"
#include "UI/Screens/Dialogs/DialogViewController.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangesViewController.h"

#include "Core/LocalizedString.h"
#include "UI/Testing/UiTesting.h"

#include "platform/CurrentValueSubject.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using uitesting::pump;

TEST(StatusItem, PictureFollowsTheStateAndTheMenuItsModifiers) {
    platform::CurrentValueSubject<AppState> state(AppState::disconnected());
    bool shift = false;
    bool canCheck = false;
    std::vector<std::string> performed;
    StatusItem::MenuActions actions;
    actions.canCheckForUpdates = [&] { return canCheck; };
    actions.checkForUpdates = [&] { performed.push_back("update"); };
    actions.revealActivityLog = [&] { performed.push_back("log"); };
    actions.quit = [&] { performed.push_back("quit"); };
    actions.uninstallExtension = [&] { performed.push_back("uninstall"); };
    actions.alternateHeld = [&] { return shift; };
    StatusItem item(state.eraseToAnyPublisher(), actions);

    EXPECT_EQ(item.imageName(), "StatusBarDisconnectedImage");
    EXPECT_FALSE(item.trayIcon().icon().isNull());
    EXPECT_EQ(item.trayIcon().toolTip(), "Velmora");
    state.send(AppState::connected());
    EXPECT_EQ(item.imageName(), "StatusBarConnectedImage");
    state.send(AppState::connecting());
    EXPECT_EQ(item.imageName(), "StatusBarDisconnectedImage");

    // The glyph follows the panel: the dark one on a light panel, for every state after.
    item.setPanelColor(Color::rgb255(0xF8, 0xF8, 0xF7));
    EXPECT_EQ(item.drawnImageName(), "StatusBarDisconnectedImageDark");
    EXPECT_FALSE(item.trayIcon().icon().isNull());
    state.send(AppState::connected());
    EXPECT_EQ(item.drawnImageName(), "StatusBarConnectedImageDark");
    item.setPanelColor(Color::rgb255(0x24, 0x24, 0x24));
    EXPECT_EQ(item.drawnImageName(), "StatusBarConnectedImage");
    // A change of the desktop's theme reaches the item as the application palette's.
    const QPalette before = QGuiApplication::palette();
    QPalette light = before;
    light.setColor(QPalette::Window, QColor(0xF8, 0xF8, 0xF7));
    QGuiApplication::setPalette(light);
    EXPECT_EQ(item.drawnImageName(), "StatusBarConnectedImageDark");
    QGuiApplication::setPalette(before);
    item.setPanelColor(Color::rgb255(0x24, 0x24, 0x24));
    state.send(AppState::connecting());

    auto names = [&] {
        std::vector<std::string> list;
        for (auto* action : item.menu().actions()) list.push_back(action->objectName().toStdString());
        return list;
    };
    item.rebuildMenu();
    EXPECT_EQ(names(), (std::vector<std::string>{"check_for_updates", "activity_log", "quit"}));
    EXPECT_FALSE(item.menu().actions()[0]->isEnabled());
    item.menu().actions()[0]->trigger();
    item.menu().actions()[1]->trigger();
    item.menu().actions()[2]->trigger();

    shift = true;
    canCheck = true;
    emit item.menu().aboutToShow();
    EXPECT_EQ(names(), (std::vector<std::string>{"check_for_updates", "activity_log", "uninstall_system_extension"}));
    EXPECT_TRUE(item.menu().actions()[0]->isEnabled());
    item.menu().actions()[0]->trigger();
    item.menu().actions()[2]->trigger();
    EXPECT_EQ(performed, (std::vector<std::string>{"log", "quit", "update", "uninstall"}));

    // Without an extension to remove, Shift keeps Quit in the menu.
    actions.uninstallExtension = nullptr;
    StatusItem plain(state.eraseToAnyPublisher(), actions);
    plain.rebuildMenu();
    ASSERT_EQ(plain.menu().actions().size(), 3);
    EXPECT_EQ(plain.menu().actions()[2]->objectName().toStdString(), "quit");
}

// A program that no package installed: the disabled item says why, asked again each time the
// menu opens (the updater learns it in the background after the start).
TEST(StatusItem, DisabledUpdatesItemSaysWhy) {
    platform::CurrentValueSubject<AppState> state(AppState::disconnected());
    std::optional<std::string> reason;
    int checks = 0;
    StatusItem::MenuActions actions;
    actions.canCheckForUpdates = [] { return false; };
    actions.updatesUnavailableReason = [&] { return reason; };
    actions.checkForUpdates = [&] { ++checks; };
    StatusItem item(state.eraseToAnyPublisher(), actions);
    const QString plainTitle = item.menu().actions()[0]->text();
    reason = "Not installed from a package";
    emit item.menu().aboutToShow();
    QAction* updates = item.menu().actions()[0];
    EXPECT_EQ(updates->text().toStdString(), plainTitle.toStdString() + " (Not installed from a package)");
    EXPECT_FALSE(updates->isEnabled());
    updates->trigger();
    EXPECT_EQ(checks, 0);
}

TEST(StatusItem, LeftClickGoesToTheDelegateOtherClicksDoNot) {
    struct Toggle final : StatusBarHelperDelegate {
        void togglePopover(const std::any&) override { ++count; }
        int count = 0;
    };
    platform::CurrentValueSubject<AppState> state(AppState::disconnected());
    StatusItem item(state.eraseToAnyPublisher(), {});
    auto toggle = std::make_shared<Toggle>();
    item.helper().setDelegate(toggle);
    item.activated(QSystemTrayIcon::Trigger);
    item.activated(QSystemTrayIcon::Context);
    item.activated(QSystemTrayIcon::MiddleClick);
    item.activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(toggle->count, 2);
    EXPECT_TRUE(item.lastClickPosition());
}

// The item the program shows before the rest of it exists: the disconnected picture and an
// early Quit at once; a left click then is held and toggles the popover once the shell has
// taken the item over (follow, setActions, takeClicks), once only; the menu then has the
// shell's actions and the picture follows the state.
TEST(StatusItem, AnEarlyItemHoldsALeftClickUntilTheShellTakesItOver) {
    struct Toggle final : StatusBarHelperDelegate {
        void togglePopover(const std::any&) override { ++count; }
        int count = 0;
    };
    std::vector<std::string> performed;
    StatusItem::MenuActions early;
    early.quit = [&] { performed.push_back("early quit"); };
    StatusItem item(early);
    EXPECT_EQ(item.imageName(), "StatusBarDisconnectedImage");
    EXPECT_FALSE(item.trayIcon().icon().isNull());
    item.rebuildMenu();
    ASSERT_EQ(item.menu().actions().size(), 3);
    EXPECT_FALSE(item.menu().actions()[0]->isEnabled()) << "no updater yet";
    item.menu().actions()[2]->trigger();
    EXPECT_EQ(performed, (std::vector<std::string>{"early quit"}));

    // Clicks before the take-over: two left clicks are one held toggle; the others none.
    item.activated(QSystemTrayIcon::Trigger);
    item.activated(QSystemTrayIcon::MiddleClick);
    item.activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(item.lastClickPosition());

    platform::CurrentValueSubject<AppState> state(AppState::connected());
    StatusItem::MenuActions actions;
    actions.canCheckForUpdates = [] { return true; };
    actions.quit = [&] { performed.push_back("quit"); };
    item.setActions(actions);
    item.follow(state.eraseToAnyPublisher());
    auto toggle = std::make_shared<Toggle>();
    item.helper().setDelegate(toggle);
    EXPECT_EQ(item.imageName(), "StatusBarConnectedImage");
    EXPECT_EQ(toggle->count, 0) << "held until the shell has launched";
    item.takeClicks();
    EXPECT_EQ(toggle->count, 1);
    item.takeClicks();
    EXPECT_EQ(toggle->count, 1) << "a held click is delivered once";
    item.activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(toggle->count, 2);

    state.send(AppState::disconnected());
    EXPECT_EQ(item.imageName(), "StatusBarDisconnectedImage");
    emit item.menu().aboutToShow();
    EXPECT_TRUE(item.menu().actions()[0]->isEnabled());
    item.menu().actions()[2]->trigger();
    EXPECT_EQ(performed, (std::vector<std::string>{"early quit", "quit"}));
}

// The main screen is made when the popover first opens, once; a new content while it is
// open replaces the screen at once.
TEST(PopoverWindow, MakesItsMainScreenWhenItFirstOpens) {
    struct Counting final : AppViewFactory {
        QWidget* makeMainViewController(std::weak_ptr<MainViewActionsHandlerDelegate>) override {
            ++made;
            auto* screen = new QWidget;
            screen->setFixedSize(320, 200);
            return screen;
        }
        QWidget* makeForcedSettingsChangesViewController(const OrganizationSettingsChange&,
                                                         std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate>) override {
            return nullptr;
        }
        int made = 0;
    };
    auto views = std::make_shared<Counting>();
    PopoverWindow popover(views);
    popover.setContent({});
    EXPECT_EQ(views->made, 0);
    popover.show();
    pump();
    EXPECT_EQ(views->made, 1);
    EXPECT_EQ(popover.size(), QSize(320, 200));
    QWidget* first = popover.contentView();
    popover.close();
    popover.show();
    EXPECT_EQ(views->made, 1);
    EXPECT_EQ(popover.contentView(), first);
    popover.setContent({});
    EXPECT_EQ(views->made, 2) << "open: the new screen at once";
    popover.close();
    popover.setContent({});
    EXPECT_EQ(views->made, 2);
    EXPECT_TRUE(popover.contentView());
    EXPECT_EQ(views->made, 3);
}

TEST(PopoverWindow, OpensUnderTheTrayIconElseAtTheClickElseTopRight) {
    auto screens = std::make_shared<UnavailableScreensFactory>();
    PopoverWindow popover(screens);
    popover.setContent({});
    ASSERT_TRUE(popover.contentView());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = popover.sizeHint();

    popover.trayIconGeometry = [] { return QRect(300, 0, 24, 24); };
    popover.show();
    pump();
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(popover.geometry().topLeft(), QPoint(312 - size.width() / 2, 28));
    EXPECT_TRUE(popover.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(popover.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_NE(popover.windowType(), Qt::Popup) << "no grabbing popup";
    EXPECT_TRUE(uitesting::near(uitesting::render(popover).pixelColor(2, 2), QColor(36, 42, 51)));
    popover.close();
    EXPECT_FALSE(popover.isShown());

    popover.trayIconGeometry = [] { return QRect(); };
    popover.lastClickPosition = [] { return std::optional<QPoint>(QPoint(500, 40)); };
    EXPECT_EQ(popover.placement().topLeft(), QPoint(500 - size.width() / 2, 44));

    popover.lastClickPosition = nullptr;
    EXPECT_EQ(popover.placement().topLeft(), QPoint(area.right() + 1 - 8 - size.width(), area.top() + 8));
}

TEST(QuitAlertPresenter, FirstButtonWithTheBoxCheckedAnswersYesAndSuppressed) {
    std::vector<std::pair<bool, bool>> answers;
    AppDelegate::QuitAlert alert{"VPN is active", "Quit?", "Yes", "No", true};
    auto* box = QuitAlertPresenter::present(alert, [&](bool first, bool suppressed) {
        answers.emplace_back(first, suppressed);
    });
    pump();
    // The dark theme of the other windows, and its sentence in a readable width.
    EXPECT_EQ(box->palette().color(QPalette::Window), WindowTheme::palette().color(QPalette::Window));
    auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_GE(informative->width(), WindowTheme::alertTextWidth);
    ASSERT_TRUE(box->checkBox());
    box->checkBox()->setChecked(true);
    for (auto* button : box->buttons()) {
        if (button->text() == "Yes") button->click();
    }
    pump();
    box = QuitAlertPresenter::present(alert, [&](bool first, bool suppressed) {
        answers.emplace_back(first, suppressed);
    });
    for (auto* button : box->buttons()) {
        if (button->text() == "No") button->click();
    }
    pump();
    EXPECT_EQ(answers, (std::vector<std::pair<bool, bool>>{{true, true}, {false, false}}));
}

TEST(UnavailableScreensFactory, StandInsKeepTheCoordinatorsRules) {
    struct Recorder final : PreferencesCoordinatorDelegate, ForcedSettingsChangesActionsHandlerDelegate {
        void preferencesCoordinatorDidFinish() override { ++finished; }
        void openPreferences() override { ++opened; }
        int finished = 0;
        int opened = 0;
    };
    auto recorder = std::make_shared<Recorder>();
    auto screens = std::make_shared<UnavailableScreensFactory>();

    auto preferences = screens->makePreferencesCoordinator(std::weak_ptr<PreferencesCoordinatorDelegate>(recorder));
    preferences->start();
    pump();
    auto windows = QApplication::topLevelWidgets();
    BasicWindow* window = nullptr;
    for (auto* widget : windows) {
        if (auto* basic = dynamic_cast<BasicWindow*>(widget); basic && basic->isVisible()) window = basic;
    }
    ASSERT_TRUE(window);
    window->close();
    ASSERT_TRUE(uitesting::pumpUntil([&] { return recorder->finished == 1; }));

    screens->showForcedSettingsChanges({{ForcedOrganizationSetting::alwaysOnVPN}, {}},
                                       std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate>(recorder));
    auto open = screens->openWindows();
    ASSERT_EQ(open.size(), 1u);
    auto* dialog = dynamic_cast<ForcedSettingsChangesViewController*>(open[0]->contentView());
    ASSERT_TRUE(dialog);
    dialog->settingsButton()->click();
    pump();
    EXPECT_EQ(recorder->opened, 1);
    EXPECT_TRUE(screens->openWindows().empty());

    int primary = 0;
    TwoFactorAlert alert;
    alert.title = "Add a second method";
    alert.subtitle = "Sub";
    alert.primaryTitle = "Set up";
    alert.primaryAction = [&] { ++primary; };
    alert.secondaryTitle = "Not now";
    screens->presentTwoFactorAlert(alert);
    open = screens->openWindows();
    ASSERT_EQ(open.size(), 1u);
    auto* alertDialog = dynamic_cast<DialogViewController*>(open[0]->contentView());
    ASSERT_TRUE(alertDialog && alertDialog->secondaryButton());
    alertDialog->primaryButton()->click();
    pump();
    EXPECT_EQ(primary, 1);
    EXPECT_TRUE(screens->openWindows().empty());
}

} // namespace
} // namespace velmora
