#include "UI/Screens/Dialogs/FingerprintSheet.h"

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Core/LocalizedString.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Testing/UiTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace velmora {
namespace {

using platform::LAPrompt;
using uitesting::pump;

RoundedCTAButton* buttonTitled(QWidget* window, const std::string& title) {
    for (auto* button : window->findChildren<RoundedCTAButton*>()) {
        if (button->title() == QString::fromStdString(title)) return button;
    }
    return nullptr;
}

bool showsText(QWidget* window, const std::string& text) {
    for (auto* label : window->findChildren<NSLabel*>()) {
        if (label->text().toStdString() == text) return true;
    }
    return false;
}

// Saved for a look when VELMORA_SCREENSHOT_DIR names a folder.
void keep(QWidget* window, const char* name) {
    if (const char* folder = std::getenv("VELMORA_SCREENSHOT_DIR")) {
        uitesting::render(*window).save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }
}

TEST(FingerprintSheet, ShowsTheReasonAndWhatTheReaderSaid) {
    FingerprintSheet sheet;
    sheet.show("connect to Frankfurt", "Cancel", LAPrompt::Fallback::passcode, nullptr);
    pump();
    QWidget* window = sheet.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(showsText(window, "Velmora is trying to connect to Frankfurt."));
    EXPECT_TRUE(showsText(window, localizedString("fingerprint_sheet_place_finger")));
    EXPECT_TRUE(buttonTitled(window, "Use passcode"));
    EXPECT_TRUE(buttonTitled(window, "Cancel"));
    keep(window, "fingerprint-sheet-waiting");

    sheet.update(platform::FingerprintScan::noMatch);
    pump();
    EXPECT_TRUE(showsText(window, localizedString("fingerprint_sheet_no_match")));
    keep(window, "fingerprint-sheet-no-match");

    sheet.close();
    pump();
    EXPECT_FALSE(sheet.window());
}

TEST(FingerprintSheet, ButtonsAndTheCloseButtonReportOneChoice) {
    struct Case {
        const char* name;
        LAPrompt::Fallback fallback;
        const char* press;  // a button's title, or null for the window's close button
        LAPrompt::Choice reported;
    };
    const std::vector<Case> cases = {
        {"use passcode", LAPrompt::Fallback::passcode, "Use passcode", LAPrompt::Choice::fallback},
        {"use password", LAPrompt::Fallback::accountPassword, "Use password", LAPrompt::Choice::fallback},
        {"cancel", LAPrompt::Fallback::passcode, "Cancel", LAPrompt::Choice::cancel},
        {"close button", LAPrompt::Fallback::passcode, nullptr, LAPrompt::Choice::cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LAPrompt::Choice> choices;
        FingerprintSheet sheet;
        sheet.show("connect to Frankfurt", "Cancel", c.fallback, [&choices](LAPrompt::Choice choice) { choices.push_back(choice); });
        pump();
        QWidget* window = sheet.window();
        ASSERT_TRUE(window);
        if (c.press) {
            auto* button = buttonTitled(window, c.press);
            ASSERT_TRUE(button);
            button->click();
            button->click();
        } else {
            // The close button asks; the window stays until the check has ended.
            static_cast<BasicWindow*>(window)->closeButtonPressed();
            pump();
            EXPECT_TRUE(window->isVisible());
        }
        pump();
        EXPECT_EQ(choices, std::vector<LAPrompt::Choice>{c.reported});
        sheet.close();
        pump();
    }
}

} // namespace
} // namespace velmora
