#include "Common/Views/Support/WindowTheme.h"
#include "UI/App/ApplicationIcon.h"
#include "UI/App/PopoverWindow.h"
#include "UI/App/QuitAlertPresenter.h"
#include "UI/App/StatusItem.h"
#include "UI/App/UnavailableScreensFactory.h"
#include "UI/Screens/Dialogs/DialogViewController.h"
#include "UI/Screens/Dialogs/ForcedSettingsChangesViewController.h"

#include "Core/LocalizedString.h"
#include "UI/Testing/UiTesting.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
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
// The tray's picture on a light and on a dark panel, whichever glyph the desktop's palette
// chose: the panel's own colour is only guessed, so each glyph must stand out on both.
// Both pictures over both panels, four times enlarged, go to tray-on-panels.png.
TEST(StatusItem, PictureStandsOutOnLightAndDarkPanels) {
    platform::CurrentValueSubject<AppState> state(AppState::disconnected());
    StatusItem item(state.eraseToAnyPublisher(), StatusItem::MenuActions{});
    const std::vector<std::pair<const char*, QColor>> panels{{"light panel", QColor(0xF0, 0xF0, 0xF0)},
                                                             {"dark panel", QColor(0x2B, 0x2B, 0x2B)}};
    const std::vector<std::pair<const char*, Color>> palettes{{"palette guessed light", Color::rgb255(0xF8, 0xF8, 0xF7)},
                                                              {"palette guessed dark", Color::rgb255(0x24, 0x24, 0x24)}};
    constexpr int size = 22;
    constexpr int zoom = 4;
    QImage sheet(size * zoom * 4, size * zoom * 2, QImage::Format_ARGB32);
    int column = 0;
    for (const auto& [guess, palette] : palettes) {
        item.setPanelColor(palette);
        for (const auto& image : {StatusBarHelper::disconnectedImage, StatusBarHelper::connectedImage}) {
            state.send(std::string(image) == StatusBarHelper::connectedImage ? AppState::connected() : AppState::disconnected());
            int row = 0;
            for (const auto& [panelName, panel] : panels) {
                SCOPED_TRACE(std::string(guess) + ", " + item.drawnImageName() + ", " + panelName);
                QImage onPanel(size, size, QImage::Format_ARGB32);
                onPanel.fill(panel);
                QPainter painter(&onPanel);
                painter.drawPixmap(0, 0, item.trayIcon().icon().pixmap(QSize(size, size)));
                painter.end();
                int contrast = 0;
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) {
                        contrast = std::max(contrast, std::abs(onPanel.pixelColor(x, y).lightness() - panel.lightness()));
                    }
                }
                EXPECT_GT(contrast, 110) << "the picture all but vanishes";
                QPainter sheetPainter(&sheet);
                sheetPainter.drawImage(QRect(column * size * zoom, row * size * zoom, size * zoom, size * zoom), onPanel);
                ++row;
            }
            ++column;
        }
    }
    QDir().mkpath(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR));
    EXPECT_TRUE(sheet.save(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR "/tray-on-panels.png")));
}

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

// A tray host lays out the menu it holds before it hears of changes: the reason the updater
// learns later is in the menu before it opens, and an opening that changes nothing keeps the
// entries the host laid out.
TEST(StatusItem, TheUpdatesReasonIsInTheMenuBeforeItOpens) {
    platform::CurrentValueSubject<AppState> state(AppState::disconnected());
    std::optional<std::string> reason;
    std::function<void()> changed;
    StatusItem::MenuActions actions;
    actions.canCheckForUpdates = [&] { return !reason; };
    actions.updatesUnavailableReason = [&] { return reason; };
    actions.watchUpdatesAvailability = [&](std::function<void()> call) { changed = std::move(call); };
    StatusItem item(state.eraseToAnyPublisher(), actions);
    ASSERT_TRUE(changed) << "the item does not watch the updater";
    const QString plainTitle = item.menu().actions()[0]->text();
    const auto laidOut = item.menu().actions();
    reason = "PackageKit unavailable";
    changed();
    EXPECT_EQ(item.menu().actions()[0]->text().toStdString(), plainTitle.toStdString() + " (PackageKit unavailable)");
    EXPECT_FALSE(item.menu().actions()[0]->isEnabled());
    emit item.menu().aboutToShow();
    EXPECT_EQ(item.menu().actions(), laidOut) << "the opening replaced the entries";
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

// Keys pressed while the popover is open, wherever its keyboard focus is: Escape closes it
// as it closes a menu; other keys leave it open.
TEST(PopoverWindow, EscapeClosesItOtherKeysDoNot) {
    struct Case {
        const char* name;
        Qt::Key key;
        bool closes;
    };
    const std::vector<Case> cases{
        {"Escape", Qt::Key_Escape, true},
        {"a letter", Qt::Key_A, false},
    };
    auto screens = std::make_shared<UnavailableScreensFactory>();
    PopoverWindow popover(screens);
    popover.setContent({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popover.show();
        pump();
        // Where the popover's keyboard focus is; the popover itself when none of its views has it.
        QWidget* keys = popover.focusWidget() ? popover.focusWidget() : &popover;
        QTest::keyClick(keys, c.key);
        pump();
        EXPECT_EQ(!popover.isShown(), c.closes);
        popover.close();
    }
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

// The box's "Do not ask again" reads as the alert's other texts do: light on its dark
// background (its title drawn light, not the desktop theme's dark text).
TEST(QuitAlertPresenter, DoNotAskAgainIsLightOnTheDarkAlert) {
    AppDelegate::QuitAlert alert{"VPN is active", "Quit?", "Yes", "No", true};
    auto* box = QuitAlertPresenter::present(alert, [](bool, bool) {});
    pump();
    ASSERT_TRUE(box->checkBox());
    QDir().mkpath(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR));
    EXPECT_TRUE(box->grab().save(QStringLiteral(VELMORA_UI_SCREENSHOT_DIR "/quit-alert.png")));
    auto* check = box->checkBox();
    const QImage drawn = uitesting::render(*check);
    QStyleOptionButton option;
    option.initFrom(check);
    const QRect title = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
    int lightest = 0;
    for (int y = title.top(); y <= title.bottom() && y < drawn.height(); ++y) {
        for (int x = std::max(0, title.left()); x <= title.right() && x < drawn.width(); ++x) {
            lightest = std::max(lightest, drawn.pixelColor(x, y).lightness());
        }
    }
    EXPECT_GT(lightest, 180) << "the title is dark on the dark alert";
    box->close();
    pump();
}

// The windows' icon: the program's picture, drawn, and every window made after it is set
// carries it (the window manager reads it from there).
TEST(ApplicationIcon, IsThePicturesAndEveryWindowTakesIt) {
    const QIcon icon = ApplicationIcon::make();
    ASSERT_FALSE(icon.isNull());
    const QImage drawn = icon.pixmap(QSize(64, 64)).toImage();
    ASSERT_FALSE(drawn.isNull());
    int opaque = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) opaque += drawn.pixelColor(x, y).alpha() > 200 ? 1 : 0;
    }
    EXPECT_GT(opaque, drawn.width() * drawn.height() / 4) << "an empty picture";
    const QIcon before = QApplication::windowIcon();
    QApplication::setWindowIcon(icon);
    QWidget window;
    EXPECT_EQ(window.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    QApplication::setWindowIcon(before);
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
