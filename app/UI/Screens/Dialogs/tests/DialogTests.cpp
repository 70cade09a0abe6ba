#include "UI/Screens/Dialogs/AlertSheets.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Dialogs/CriticalVersionViewController.h"
#include "UI/Screens/Dialogs/DialogViewController.h"
#include "UI/Screens/Dialogs/ModalWindowController.h"

#include "Core/LocalizedString.h"
#include "UI/Testing/UiTesting.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using uitesting::pump;

TEST(DialogViewController, SizeTable) {
    struct Case {
        const char* name;
        std::optional<QSize> size;
        bool clips;
        bool secondary;
        int width;
        std::optional<int> height;
        int buttons;
    };
    const std::vector<Case> cases{
        {"no size: 500 wide, one button", std::nullopt, false, false, 500, std::nullopt, 1},
        {"420 x 206 with two buttons", QSize(420, 206), false, true, 420, 206, 2},
        {"clipped actions keep the button's own width", QSize(420, 206), true, false, 420, 206, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DialogViewController::Action> secondary;
        if (c.secondary) secondary = DialogViewController::Action{"Not now", nullptr};
        DialogViewController dialog("Title", "Subtitle", {"Continue", nullptr}, secondary, std::nullopt, c.size, c.clips);
        dialog.show();
        pump();
        EXPECT_EQ(dialog.width(), c.width);
        if (c.height) {
            EXPECT_EQ(dialog.height(), *c.height);
        }
        EXPECT_GT(dialog.height(), 100);
        EXPECT_EQ(dialog.bottomStackView()->count(), c.buttons);
        EXPECT_EQ(dialog.secondaryButton() != nullptr, c.secondary);
        EXPECT_EQ(dialog.primaryButton()->height(), 28);
        if (c.clips) {
            EXPECT_NE(dialog.primaryButton()->width(), c.width / 2);
        } else {
            EXPECT_EQ(dialog.primaryButton()->width(), c.width / 2);
        }
        // The dialog background, away from any text.
        EXPECT_TRUE(uitesting::near(uitesting::render(dialog).pixelColor(3, 3), QColor(36, 42, 51)));
    }
}

// Sized by its content, the dialog keeps the buttons the layout's spacing below the
// headlines, however many lines the subtitle wraps to, in its window as on its own.
TEST(DialogViewController, ButtonsFollowTheWrappedSubtitleWithoutAnEmptyBand) {
    const std::vector<std::string> subtitles{
        "Subtitle",
        "Internet traffic is blocked whenever the VPN is not connected, and Velmora connects when it starts.",
        "Internet traffic is blocked whenever the VPN is not connected, and Velmora connects when it starts. "
        "An organization may require it; then it cannot be turned off here, only paused for a few minutes.",
    };
    for (const auto& subtitle : subtitles) {
        SCOPED_TRACE(subtitle);
        BasicWindow window;
        auto* dialog = new DialogViewController("Turn on always-on VPN?", subtitle, {"Turn on", nullptr},
                                                DialogViewController::Action{"Not now", nullptr});
        window.setContentView(dialog);
        window.show();
        pump();
        const int headlinesBottom = dialog->headlinesView()->geometry().bottom();
        const int buttonTop = dialog->primaryButton()->mapTo(dialog, QPoint(0, 0)).y();
        EXPECT_LE(buttonTop - headlinesBottom, 40) << "an empty band above the buttons";
        EXPECT_GE(buttonTop - headlinesBottom, 24);
        EXPECT_GE(dialog->headlinesView()->height(), dialog->headlinesView()->heightForWidth(dialog->headlinesView()->width()))
            << "the subtitle is cut";
    }
}

TEST(DialogViewController, ButtonsAndSubtitleRunOnlyTheirOwnCompletions) {
    std::vector<std::string> ran;
    DialogViewController plain("T", "S", {"Go", [&] { ran.push_back("primary"); }});
    plain.onSubtitleAction();
    plain.onSecondaryAction();
    EXPECT_TRUE(ran.empty()) << "no subtitle or secondary action: nothing happens";
    plain.primaryButton()->click();
    EXPECT_EQ(ran, std::vector<std::string>{"primary"});

    DialogViewController full("T", "S", {"Go", nullptr}, DialogViewController::Action{"Skip", [&] { ran.push_back("secondary"); }},
                              DialogViewController::Action{"", [&] { ran.push_back("subtitle"); }});
    full.primaryButton()->click();  // no completion: nothing
    full.secondaryButton()->click();
    auto labels = full.headlinesView()->labels();
    ASSERT_EQ(labels.size(), 2u);
    ASSERT_TRUE(labels[1]->onClick);
    labels[1]->onClick();
    EXPECT_EQ(ran, (std::vector<std::string>{"primary", "secondary", "subtitle"}));
}

TEST(BasicWindow, CloseButtonRunsOnCloseAndLeavesTheWindowOpen) {
    BasicWindow window;
    window.setContentView(new DialogViewController("T", "S", {"Go", nullptr}));
    window.show();
    pump();
    int closes = 0;
    window.onClose = [&] { ++closes; };
    window.closeButtonPressed();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(window.isVisible());
    // A close asked for by code (a completion) always goes through.
    window.close();
    EXPECT_FALSE(window.isVisible());

    BasicWindow plain;
    plain.show();
    pump();
    plain.closeButtonPressed();
    EXPECT_FALSE(plain.isVisible());
}

TEST(ModalWindowController, ClosingTheWindowEndsTheModalRun) {
    BasicWindow window;
    ModalWindowController controller(&window, ModalWindowController::Level::normal);
    QTimer::singleShot(50, &window, [&] {
        EXPECT_TRUE(controller.isRunningModal());
        window.close();
    });
    controller.runModal();
    EXPECT_FALSE(controller.isRunningModal());
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    BasicWindow panel;
    ModalWindowController above(&panel, ModalWindowController::Level::modalPanel);
    panel.show();
    pump();
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST(AlertSheets, NothingWithoutAWindowButtonsInOrderAndOnlyHandlersRun) {
    QWidget detached;
    EXPECT_EQ(presentConfirmationSheet(&detached, "T", "M", AlertStyle::warning, {{"A", [] {}}}), nullptr);
    EXPECT_EQ(presentAlertSheet(&detached, "T", "M", false, "", AlertStyle::informational), nullptr);

    BasicWindow window;
    auto* view = new QWidget;
    window.setContentView(view);
    window.show();
    pump();
    std::vector<int> chosen;
    auto* sheet = presentConfirmationSheet(view, "Title", "Message", AlertStyle::critical,
                                           {{"First", [&] { chosen.push_back(0); }}, {"Second", nullptr},
                                            {"Third", [&] { chosen.push_back(2); }}});
    ASSERT_NE(sheet, nullptr);
    auto buttons = sheet->buttons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(sheet->text(), "Title");
    EXPECT_EQ(sheet->informativeText(), "Message");
    EXPECT_EQ(sheet->icon(), QMessageBox::Critical);
    std::vector<QString> titles;
    for (auto* button : buttons) titles.push_back(button->text());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Second"), titles.end());
    for (auto* button : buttons) {
        if (button->text() == "Second") button->click();
    }
    pump();
    EXPECT_TRUE(chosen.empty()) << "a button without a handler does nothing";

    sheet = presentConfirmationSheet(view, "Title", "Message", AlertStyle::warning,
                                     {{"First", [&] { chosen.push_back(0); }}, {"Third", [&] { chosen.push_back(2); }}});
    for (auto* button : sheet->buttons()) {
        if (button->text() == "Third") button->click();
    }
    pump();
    EXPECT_EQ(chosen, std::vector<int>{2});

    auto* alert = presentAlertSheet(view, "T", "M", true, "Retry", AlertStyle::informational);
    ASSERT_NE(alert, nullptr);
    // Informational: the program's icon (none in tests), never the theme's information picture.
    EXPECT_NE(alert->icon(), QMessageBox::Information);
    ASSERT_EQ(alert->buttons().size(), 2);
    EXPECT_EQ(alert->buttonRole(alert->buttons()[0]) == QMessageBox::AcceptRole ? alert->buttons()[0]->text()
                                                                               : alert->buttons()[1]->text(),
              QString::fromStdString(localizedString("close")));
    alert->done(0);
    auto* single = presentAlertSheet(view, "T", "M", false, "Retry", AlertStyle::informational);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->buttons().size(), 1);
    single->done(0);
    pump();
}

TEST(CriticalVersionViewController, ShowsTheTitleAndTwoLinesWithTheInsets) {
    CriticalVersionViewController screen;
    auto labels = screen.headlinesView()->labels();
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]->stringValue(), localizedString("critical_version_screen_title"));
    EXPECT_EQ(labels[1]->stringValue(), localizedString("critical_version_screen_description"));
    EXPECT_EQ(labels[2]->stringValue(), localizedString("critical_version_screen_note"));
    auto margins = screen.layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(40, 56, 40, 56));
    EXPECT_TRUE(screen.findChildren<QAbstractButton*>().isEmpty()) << "nothing to click";
}

} // namespace
} // namespace velmora
