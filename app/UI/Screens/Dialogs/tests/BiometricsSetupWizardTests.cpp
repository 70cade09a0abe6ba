#include "UI/Screens/Dialogs/BiometricsSetupWizard.h"

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Dialogs/OnboardingDialogView.h"
#include "UI/Testing/UiTesting.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using uitesting::pump;

// The screen the set-up window shows now (the one it replaced may await deletion).
OnboardingDialogView* shownScreen(QWidget* window) {
    for (auto* screen : window->findChildren<OnboardingDialogView*>()) {
        if (screen->isVisible()) return screen;
    }
    return nullptr;
}

// Both screens' descriptions wrap onto a second line at the window's width: the window must
// be tall enough for that, or the buttons cover the second line. The completion screen
// replaces the first in the window already shown, which measured it as one line.
TEST(BiometricsSetupWizard, EachScreenLeavesItsWrappedDescriptionAboveItsButtons) {
    auto wizard = std::make_shared<BiometricsSetupWizard>(nullptr);
    wizard->start(nullptr);
    pump();
    for (const char* step : {"required", "completed"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "completed") {
            wizard->showCompletion();
            pump();
        }
        QWidget* window = wizard->alertWindow();
        ASSERT_TRUE(window && window->isVisible());
        OnboardingDialogView* screen = shownScreen(window);
        ASSERT_TRUE(screen);
        NSLabel* description = screen->subtitleLabel();
        const int needed = description->heightForWidth(description->width());
        ASSERT_GT(needed, description->fontMetrics().height()) << "the description fits one line: nothing to check";
        EXPECT_GE(description->height(), needed);
        const int descriptionBottom = description->mapTo(window, QPoint(0, description->height())).y();
        const int buttonsTop = screen->primaryButton()->mapTo(window, QPoint(0, 0)).y();
        EXPECT_LE(descriptionBottom, buttonsTop);
        EXPECT_LE(screen->mapTo(window, QPoint(0, screen->height())).y(), window->height());
    }
}

} // namespace
} // namespace velmora
