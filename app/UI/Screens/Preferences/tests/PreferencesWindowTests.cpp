#include "Core/LocalizedString.h"
#include "UI/Screens/Preferences/AccountViewController.h"
#include "UI/Screens/Preferences/PreferencesScreensFactory.h"
#include "UI/Screens/Preferences/PreferencesWindowController.h"
#include "UI/Testing/UiTesting.h"

#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Recorder final : PreferencesWindowControllerDelegate, PreferencesWindowDelegate {
    void showSelectedTab(PreferencesToolbarItem item) override { tabs.push_back(PreferencesToolbarItems::rawValue(item)); }
    void preferencesWindowDidClose() override { ++closed; }
    std::vector<std::string> tabs;
    int closed = 0;
};

TEST(PreferencesToolbarTest, SixTabsGeneralSelectedClicksReportEvenTheSelectedOne) {
    auto recorder = std::make_shared<Recorder>();
    int built = 0;
    auto controller = PreferencesWindowController::makePreferencesWindowController(
        PreferencesToolbarItems::makePreferenceItems(false, false), recorder, recorder, [&](PreferencesToolbarItem) {
            ++built;
            return new QWidget;
        });
    auto* toolbar = controller->toolbar();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->identifiers(),
              (std::vector<std::string>{"general", "autoconnect", "vpnProtocol", "biometrics", "account", "advanced"}));
    EXPECT_EQ(toolbar->selectedItemIdentifier(), "general");
    EXPECT_EQ(controller->window()->windowTitle().toStdString(), localizedString("preferences"));

    toolbar->items().at(4)->trigger();
    toolbar->items().at(4)->trigger();
    toolbar->items().at(0)->trigger();
    EXPECT_EQ(recorder->tabs, (std::vector<std::string>{"account", "account", "general"}));
    EXPECT_EQ(toolbar->selectedItemIdentifier(), "general");

    // A language change relabels in place: same order, same selection.
    toolbar->items().at(3)->trigger();
    for (auto* item : toolbar->items()) item->setText("stale");
    platform::NotificationCenter::defaultCenter().post("languageDidChangeNotificationKey");
    ASSERT_EQ(toolbar->items().size(), 6);
    const auto& tabs = toolbar->preferenceItems();
    for (int index = 0; index < 6; ++index) {
        EXPECT_EQ(toolbar->items().at(index)->text().toStdString(), PreferencesToolbarItems::label(tabs[index]));
    }
    EXPECT_EQ(toolbar->selectedItemIdentifier(), "biometrics");
    EXPECT_EQ(built, 0); // screens are the coordinator's business
    controller->close();
    EXPECT_EQ(recorder->closed, 1);
}

TEST(PreferencesWindowTest, EveryShowBuildsANewScreenAndClosingDropsIt) {
    auto recorder = std::make_shared<Recorder>();
    std::vector<QPointer<QWidget>> screens;
    auto controller = PreferencesWindowController::makePreferencesWindowController(
        PreferencesToolbarItems::makePreferenceItems(true, true), recorder, recorder, [&](PreferencesToolbarItem) {
            auto* screen = new QWidget;
            screens.emplace_back(screen);
            return screen;
        });
    EXPECT_EQ(controller->toolbar()->identifiers().size(), 7u);
    controller->showScreen(PreferencesToolbarItem::general);
    controller->showScreen(PreferencesToolbarItem::general);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(controller->window()->contentViewController(), screens[1].data());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screens[0].isNull());
    controller->makeKeyAndOrderFront();
    EXPECT_TRUE(controller->window()->isVisible());
    QPointer<PreferencesWindow> window = controller->window();
    window->close(); // the member's close button
    EXPECT_EQ(recorder->closed, 1);
    EXPECT_FALSE(controller->isOpen());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(screens[1].isNull());
    EXPECT_TRUE(window.isNull());
}

TEST(PreferencesScreensFactoryTest, PluggedScreensReplaceTheNoticeOfTheirTab) {
    PreferencesScreensFactory factory(PreferencesServices{});
    std::unique_ptr<QWidget> placeholder(factory.makeScreen(PreferencesToolbarItem::vpnProtocol, {}));
    EXPECT_EQ(placeholder->objectName(), "UnavailablePreferencesScreen");
    factory.screens[PreferencesToolbarItem::vpnProtocol] = [](const PreferencesScreensFactory::Context&) {
        auto* screen = new QWidget;
        screen->setObjectName("Plugged");
        return screen;
    };
    std::unique_ptr<QWidget> plugged(factory.makeScreen(PreferencesToolbarItem::vpnProtocol, {}));
    EXPECT_EQ(plugged->objectName(), "Plugged");
}

TEST(AccountViewControllerTest, LabelsArePlainTextAndLogOutIsConfirmed) {
    std::vector<bool> logouts;
    AccountViewController::Dependencies dependencies;
    dependencies.email = [] { return std::optional<std::string>("<b>ada</b>@example.org"); };
    dependencies.organizationId = [] { return std::optional<std::string>(); };
    dependencies.logout = [&](bool byUser) { logouts.push_back(byUser); };
    QWidget window;
    auto* account = new AccountViewController(dependencies, {}, &window);
    window.resize(600, 400);
    window.show();
    EXPECT_EQ(account->emailLabel()->text().toStdString(), "<b>ada</b>@example.org");
    EXPECT_EQ(account->emailLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(account->organizationLabel()->text().toStdString(), "");
    EXPECT_TRUE(account->twoFactorRows().empty());

    for (int pressed : {1, 0}) { // cancel, then log out
        account->signOut();
        auto* sheet = account->lastSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->text().toStdString(), localizedString("log_out_confirmation_message"));
        ASSERT_EQ(sheet->buttons().size(), 2);
        sheet->buttons().at(pressed)->click();
        uitesting::pump();
    }
    EXPECT_EQ(logouts, std::vector<bool>{true});
}

} // namespace
} // namespace velmora
