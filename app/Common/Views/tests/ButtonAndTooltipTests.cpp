/*
 * Checks the buttons and the error tooltip through their public state and through rendered pixels.
 * Button tests set state, read the chosen image name, then sample a few points for a rough colour.
 * Tooltip tests compare single pixels with the palette to pin down the outline, then follow
 * geometry, parent and visibility through show and dismiss. The timing test runs on a virtual
 * clock, whereas the drawing test waits in real time for the fade.
 */
#include "Common/Logic/Palette.h"
#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/Buttons/ToggleButton.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "Common/Views/tests/WidgetTestWindow.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;

// Samples 10 pixels in from the left edge at half height, (10, 16) for a 200 by 32 button. That is
// well clear of a 16 pixel spinner in the middle, so it reads the background.
QColor middleLeft(QWidget& widget) {
    QImage image = render(widget);
    return image.pixelColor(10, image.height() / 2);
}

TEST(RoundedCTAButton, ImageFollowsIsActiveNotIsEnabled) {
    // One combination of the three flags and the image name expected for it. The name field labels
    // a failure, since all rows share one expectation.
    struct Case {
        const char* name;
        RoundedCTAButton::Style style;
        bool active;
        bool enabled;
        bool pressed;
        const char* image;
    };
    // The rows separate the flags: active wins over disabled, pressing changes the image of an
    // active primary button but not of an inactive one, and the secondary style has no image at
    // all.
    const Case cases[] = {
        {"active", RoundedCTAButton::Style::primary, true, true, false, "PrimaryButtonActive"},
        {"active but disabled", RoundedCTAButton::Style::primary, true, false, false, "PrimaryButtonActive"},
        {"pressed", RoundedCTAButton::Style::primary, true, true, true, "PrimaryButtonHighlighted"},
        {"inactive", RoundedCTAButton::Style::primary, false, false, false, "PrimaryButtonInactive"},
        {"inactive and pressed", RoundedCTAButton::Style::primary, false, true, true, "PrimaryButtonInactive"},
        {"secondary", RoundedCTAButton::Style::secondary, true, true, false, ""},
        {"tertiary", RoundedCTAButton::Style::tertiary, false, true, true, "CloseButtonImage"},
    };
    for (const auto& c : cases) {
        RoundedCTAButton button(c.style);
        button.setActive(c.active);
        button.setEnabled(c.enabled);
        button.setDown(c.pressed);
        EXPECT_EQ(button.backgroundImageName().toStdString(), c.image) << c.name;
    }

    // Drawn: an active but disabled button is blue, an inactive one is not.
    RoundedCTAButton activeDisabled;
    activeDisabled.resize(200, 32);
    activeDisabled.setEnabled(false);
    RoundedCTAButton inactive;
    inactive.resize(200, 32);
    inactive.setActive(false);
    QColor blue = middleLeft(activeDisabled);
    QColor slate = middleLeft(inactive);
    EXPECT_GT(blue.blue(), 200);
    // The gap between the blue and red channels matters as well as the blue level: white or light
    // grey would pass the first check but not this one.
    EXPECT_GT(blue.blue() - blue.red(), 120);
    EXPECT_LT(slate.blue(), 120);
    RoundedCTAButton secondary(RoundedCTAButton::Style::secondary);
    secondary.resize(200, 32);
    // With no background image the secondary button leaves the sampled pixel fully transparent.
    EXPECT_EQ(middleLeft(secondary).alpha(), 0);
}

TEST(RoundedCTAButton, SpinnerHidesTheTitleAndKeepsTheBackground) {
    TestWindow window;
    auto* button = window.place(new RoundedCTAButton, QRect(20, 20, 200, 32));
    button->setTitle("Continue");
    window.show();
    EXPECT_EQ(button->title().toStdString(), "Continue");
    ASSERT_TRUE(button->titleLabel()->isVisible());

    // The title label is handed over as the placeholder: it is hidden while the spinner runs and
    // comes back when it stops.
    button->progressIndicator().startAnimating(button->titleLabel());
    pump();
    Spinner* spinner = button->progressIndicator().progressIndicator();
    EXPECT_FALSE(button->titleLabel()->isVisible());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->parentWidget(), button);
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    // The centre of a 200 by 32 button is (100, 16). QRect::center() rounds down for even sizes,
    // which the tolerance of 2 absorbs.
    EXPECT_NEAR(spinner->geometry().center().x(), 100, 2);
    EXPECT_NEAR(spinner->geometry().center().y(), 16, 2);
    EXPECT_GT(middleLeft(*button).blue(), 200);

    button->progressIndicator().stopAnimating();
    EXPECT_TRUE(button->titleLabel()->isVisible());
    EXPECT_FALSE(spinner->isVisible());
    // Stopping also lets go of the label, so no placeholder is kept between runs.
    EXPECT_EQ(button->progressIndicator().placeholder(), nullptr);
}

TEST(SubmitAndToggleButtons, ImagesFollowTheirState) {
    SubmitButton submit;
    EXPECT_EQ(submit.imageName().toStdString(), "SubmitButtonActiveImage");
    submit.setEnabled(false);
    EXPECT_EQ(submit.imageName().toStdString(), "SubmitButtonInactiveImage");
    submit.setEnabled(true);
    EXPECT_EQ(submit.imageName().toStdString(), "SubmitButtonActiveImage");

    ToggleButton toggle("Auto-connect");
    toggle.resize(80, 24);
    // The point (40, 2) is halfway along the 80 pixel button and close to its top edge; the same
    // point is used for the three states.
    EXPECT_EQ(render(toggle).pixelColor(40, 2).alpha(), 0); // nothing before the state is applied
    toggle.setOn(false);
    EXPECT_FALSE(toggle.isOn());
    EXPECT_EQ(toggle.imageName().toStdString(), "DisableButtonGradient");
    EXPECT_GT(render(toggle).pixelColor(40, 2).red(), 200);
    toggle.setOn(true);
    EXPECT_EQ(toggle.imageName().toStdString(), "EnableButtonGradient");
    EXPECT_GT(render(toggle).pixelColor(40, 2).blue(), 200);
}

TEST(TooltipView, DrawsOneOutlinedShape) {
    TestWindow window;
    auto* anchor = window.place(new QWidget, QRect(20, 20, 300, 32));
    window.show();
    // The tooltip is a local that show() moves into the window's widget. Declared after the
    // window, it is destroyed first and leaves its parent, which would otherwise try to delete it.
    TooltipView tooltip(anchor);
    tooltip.show(std::string("Check the code"), window.widget(), anchor);
    pump(300); // the fade-in
    QImage image = render(tooltip);
    const int h = image.height();
    QColor fill = QtStyle::color(palette::errorFill);
    QColor stroke = QtStyle::color(palette::errorStroke);
    // The outer half of the body's stroke: the left edge and the top beside the arrow (the
    // fill covers the inner half).
    EXPECT_TRUE(near(image.pixelColor(1, h / 2), stroke, 20)) << image.pixelColor(1, h / 2).name().toStdString();
    // The body's top edge is at y 9, so its 2 point stroke covers 8 to 10. Row 8 is the outer
    // half, and x 60 is well to the right of the arrow, which ends at 25.
    EXPECT_TRUE(near(image.pixelColor(60, 8), stroke, 20)) << image.pixelColor(60, 8).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(2, h / 2), fill, 8));
    // Inside: fill. Across the arrow's base: fill too, no stroke.
    EXPECT_TRUE(near(image.pixelColor(8, h / 2), fill, 3));
    // The arrow's base runs from x 11 to 25 at y 9. The range stays a few pixels inside it, away
    // from the stroked slopes.
    for (int x = 15; x <= 21; ++x) {
        EXPECT_TRUE(near(image.pixelColor(x, 9), fill, 8)) << x << " " << image.pixelColor(x, 9).name().toStdString();
    }
    // The arrow's apex is stroked; above the bubble beside the arrow is clear.
    QColor apex = image.pixelColor(18, 1); // antialiased: the stroke's colour, partly covering
    EXPECT_GT(apex.alpha(), 60);
    // Partial coverage shows in the alpha alone, so it is set to opaque before the colour is
    // compared with the stroke.
    apex.setAlpha(255);
    EXPECT_TRUE(near(apex, stroke, 8)) << apex.name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(18, 6), fill, 8)) << image.pixelColor(18, 6).name().toStdString();
    EXPECT_EQ(image.pixelColor(60, 3).alpha(), 0);
    EXPECT_EQ(image.pixelColor(5, 2).alpha(), 0);
}

TEST(TooltipView, HangsUnderItsAnchorNeverWiderThanIt) {
    // The virtual clock is in place before any widget exists, so the presenter's delays pass when
    // advance() is called and not with real time.
    platform::VirtualClock::Scope clock;
    TestWindow window;
    auto* input = window.place(new TextInput, QRect(30, 40, 150, 32));
    window.show();
    TooltipView* tooltip = input->tooltip();
    tooltip->show(std::string("A long message that has to wrap inside the bubble because the input is narrow"),
                  window.widget(), input);
    pump();
    EXPECT_TRUE(tooltip->isVisible());
    EXPECT_EQ(tooltip->parentWidget(), window.widget());
    EXPECT_EQ(tooltip->x(), 30);
    // The anchor's bottom is at 40 + 32 = 72, and the overlap of 4 lifts the bubble to 68.
    EXPECT_EQ(tooltip->y(), 40 + 32 - 4);
    EXPECT_LE(tooltip->width(), 150);
    // One line gives at least 11 + 14 + 6 = 31, so a height over 40 means the label grew beyond
    // its minimum.
    EXPECT_GT(tooltip->height(), 40); // wrapped onto more than one line

    // A second show without a dismissal replaces the message at once and measures the width again.
    tooltip->show(std::string("Short"), window.widget(), input);
    pump();
    EXPECT_EQ(tooltip->errorMessageView()->messageLabel()->stringValue(), "Short");
    EXPECT_LT(tooltip->width(), 150);

    input->hideTooltip();
    EXPECT_TRUE(tooltip->dismissIsInProgress());
    // Counted from the dismissal: the new show arrives at 0.1 during the fade, the bubble is
    // detached at 0.2, and the postponed show puts it up at 0.3 with the new message.
    advance(clock, 0.1);
    tooltip->show(std::string("Again"), window.widget(), input); // retried at 0.3
    advance(clock, 0.1);
    EXPECT_FALSE(tooltip->isVisible()); // the fade is over at 0.2
    advance(clock, 0.1);
    EXPECT_TRUE(tooltip->isVisible());
    EXPECT_EQ(tooltip->errorMessageView()->messageLabel()->stringValue(), "Again");
    input->hideTooltip();
    advance(clock, 0.2);
    EXPECT_FALSE(tooltip->isVisible());
    // Once the fade has run out the bubble is back with the input that owns it, no longer in the
    // window's widget.
    EXPECT_EQ(tooltip->parentWidget(), input);
}

} // namespace
} // namespace velmora
