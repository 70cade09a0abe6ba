// The shell's own wiring: every Quit of the program takes the one road (the status item's
// menu and the popover's gear menu, which asks the application to terminate, both end in the
// quit decision: the confirmation while a tunnel is up, "willQuit", the disconnect and the
// end once the status reads disconnected); a sign-in callback brings the onboarding window
// back to the front.

#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"
#include "UI/App/AppShell.h"
#include "UI/App/StatusItem.h"
#include "UI/App/Application.h"
#include "UI/App/UnavailableScreensFactory.h"
#include "UI/Screens/Onboarding/NavigationWindowView.h"
#include "UI/Testing/UiTesting.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/NotificationCenter.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;

QMessageBox* shownQuitAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = dynamic_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

TEST(QuitRoad, BothQuitItemsAskTheQuitDecisionAndTheProgramEndsOnceDisconnected) {
    enum class Item { statusMenu, gearMenu };
    enum class Answer { none, yes, no };
    struct Case {
        const char* name;
        Item item;
        bool connected;
        bool dontAsk;  // "disconnectAlertOnQuit" already true
        Answer answer;
        bool ends;
    };
    const std::vector<Case> cases{
        {"status menu, disconnected: ends at once", Item::statusMenu, false, false, Answer::none, true},
        {"gear menu, disconnected: ends at once", Item::gearMenu, false, false, Answer::none, true},
        {"gear menu, connected, yes: disconnects, then ends", Item::gearMenu, true, false, Answer::yes, true},
        {"status menu, connected, yes: disconnects, then ends", Item::statusMenu, true, false, Answer::yes, true},
        {"gear menu, connected, no: keeps running", Item::gearMenu, true, false, Answer::no, false},
        {"gear menu, connected, not asked: disconnects, then ends", Item::gearMenu, true, true, Answer::none, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = std::make_shared<AppSettings>();
        settings->setDisconnectAlertOnQuit(c.dontAsk);
        VPNStatus status = c.connected ? VPNStatus::connected(7, "10.0.0.1", "gw", std::nullopt, std::nullopt, std::nullopt)
                                       : VPNStatus::disconnected();
        int disconnects = 0;
        std::vector<int> exits;
        int willQuits = 0;
        auto& center = platform::NotificationCenter::defaultCenter();
        auto willQuit = center.addObserver(NotificationName::willQuit, [&](const platform::Notification&) { ++willQuits; });

        AppShell::Services services;
        services.appSettings = settings;
        services.currentStatus = [&status] { return status; };
        services.disconnect = [&] {
            ++disconnects;
            // The tunnel goes down a little later and says so.
            platform::DispatchQueue::main()->async([&status, &center] {
                status = VPNStatus::disconnected();
                center.post(NotificationName::vpnStatusDidChangeNotification);
            });
        };
        auto screens = std::make_shared<UnavailableScreensFactory>();
        auto shell = std::make_unique<AppShell>(services, screens, screens);
        shell->exit = [&exits](int code) { exits.push_back(code); };

        if (c.item == Item::statusMenu) {
            shell->statusItem().rebuildMenu();
            QAction* quit = nullptr;
            for (auto* action : shell->statusItem().menu().actions()) {
                if (action->objectName() == "quit") quit = action;
            }
            ASSERT_NE(quit, nullptr);
            quit->trigger();
        } else {
            // What the main screen's action bar does for its Quit.
            Application::terminate();
        }
        pump(10);

        QMessageBox* alert = shownQuitAlert();
        EXPECT_EQ(alert != nullptr, c.answer != Answer::none);
        if (alert) {
            EXPECT_TRUE(exits.empty()) << "nothing ends while the member is asked";
            alert->checkBox()->setChecked(true);
            for (auto* button : alert->buttons()) {
                if (alert->buttonRole(button) == (c.answer == Answer::yes ? QMessageBox::AcceptRole : QMessageBox::RejectRole)) {
                    button->click();
                }
            }
        }
        pumpUntil([&] { return !exits.empty(); }, 1000);
        EXPECT_EQ(exits, c.ends ? std::vector<int>{0} : std::vector<int>{});
        const bool wentDown = c.connected && c.ends;
        EXPECT_EQ(disconnects, wentDown ? 1 : 0);
        EXPECT_EQ(willQuits, wentDown ? 1 : 0);
        EXPECT_EQ(shell->appDelegate()->isWaitingForDisconnect(), false);
        // A "yes" with the box checked is remembered; a "no" stores nothing.
        EXPECT_EQ(settings->disconnectAlertOnQuit(), c.dontAsk || c.answer == Answer::yes);

        shell.reset();
        willQuit.remove();
        settings->setDisconnectAlertOnQuit(false);
        pump(10);
    }
}

// A deep-link manager that, like the real one at the end of a web sign-in, asks for the
// focus back.
struct RegainingFocus : DeepLinkManager {
    void handle(const std::vector<std::string>&) override {
        if (onRegainFocus) onRegainFocus();
    }
};

struct Blank : QWidget, NavigationController {};

struct BlankSource : NavigationWindowDataSource {
    std::shared_ptr<NavigationController> viewController(const NavigationScreen&) override {
        return std::make_shared<Blank>();
    }
};

TEST(AppShell, TheSignInCallbackBringsTheOnboardingWindowToTheFront) {
    AppShell::Services services;
    services.appSettings = std::make_shared<AppSettings>();
    services.deepLinkManager = std::make_shared<RegainingFocus>();
    auto screens = std::make_shared<UnavailableScreensFactory>();
    AppShell shell(services, screens, screens);

    // No navigation window: nothing happens.
    shell.openURLs({"velmora://auth?exchange_token=none"});

    auto window = NavigationWindowView::makeWindow();
    auto* view = dynamic_cast<NavigationWindowView*>(window->presenter().get());
    ASSERT_NE(view, nullptr);
    auto source = std::make_shared<BlankSource>();
    window->dataSources.add(source);
    window->navigate(NavigationScreen::of(NavigationScreen::Case::socialLogin), false);
    pump(10);
    // The member went to the browser and the window went behind, or was closed.
    view->closeWindow();
    view->move(0, 0);
    ASSERT_FALSE(view->isVisible());

    shell.openURLs({"velmora://auth?exchange_token=abc"});
    pump(10);
    EXPECT_TRUE(view->isVisible());
    QRect area = QApplication::primaryScreen()->availableGeometry();
    // Centred on the screen (moved from the corner), within the window frame's few pixels.
    EXPECT_LE((view->frameGeometry().center() - area.center()).manhattanLength(), 8) << "centred on the screen";
    window->resetHistory();
    view->closeWindow();
}

// The item the program showed before the shell existed: the shell takes it over (its Quit
// then takes the quit road, not the early one), and a left click made meanwhile opens the
// popover as the shell launches, for a member who is signed in.
TEST(AppShell, TakesOverTheShownItemAndOpensThePopoverForItsHeldClick) {
    int earlyQuits = 0;
    StatusItem::MenuActions early;
    early.quit = [&] { ++earlyQuits; };
    auto item = std::make_unique<StatusItem>(early);
    StatusItem* shown = item.get();
    shown->activated(QSystemTrayIcon::Trigger);

    auto settings = std::make_shared<AppSettings>();
    settings->setHasUserUnderstoodTheProcessOfCreatingVPNProfile(true);
    AppShell::Services services;
    services.appSettings = settings;
    services.currentStatus = [] { return VPNStatus::disconnected(); };
    services.coordinator.hasCurrentUser = [] { return true; };
    auto screens = std::make_shared<UnavailableScreensFactory>();
    std::vector<int> exits;
    {
        AppShell shell(std::move(item), services, screens, screens);
        shell.exit = [&exits](int code) { exits.push_back(code); };
        EXPECT_EQ(&shell.statusItem(), shown);
        EXPECT_FALSE(shell.popover().isShown());
        shell.launch();
        EXPECT_TRUE(shell.popover().isShown()) << "the click held since before the shell";

        emit shell.statusItem().menu().aboutToShow();
        QAction* quit = nullptr;
        for (auto* action : shell.statusItem().menu().actions()) {
            if (action->objectName() == "quit") quit = action;
        }
        ASSERT_NE(quit, nullptr);
        quit->trigger();
        pumpUntil([&] { return !exits.empty(); }, 1000);
        EXPECT_EQ(exits, std::vector<int>{0});
        EXPECT_EQ(earlyQuits, 0);
        shell.popover().close();
    }
    settings->setHasUserUnderstoodTheProcessOfCreatingVPNProfile(false);
    pump(10);
}

} // namespace
} // namespace velmora
