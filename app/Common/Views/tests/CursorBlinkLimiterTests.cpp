/*
 * Checks that a text cursor stops blinking after a quiet spell and starts again on input. The
 * state under test is the application-wide cursor flash time, which the limiter sets to 0 and
 * later restores, so the fixture saves the desktop's value and puts it back. Paint counts on a
 * focused field show that the field really goes quiet.
 */
#include "Common/Views/Support/CursorBlinkLimiter.h"
#include "Common/Views/tests/WidgetTestWindow.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;

// Counts the paints a focused field gets while nothing else happens: a blinking cursor
// repaints it twice a second, a lit one never.
struct PaintCounter : QObject {
    int paints = 0;
    // Returns false so that the paint still reaches the field; the filter counts and changes
    // nothing.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

int paintsOver(QWidget* field, int milliseconds) {
    PaintCounter counter;
    field->installEventFilter(&counter);
    QTest::qWait(milliseconds);
    field->removeEventFilter(&counter);
    return counter.paints;
}

// Polls every 10 ms for at most 5 seconds. The final comparison makes a timeout come back as false
// instead of hanging the test.
bool waitForBlinking(const CursorBlinkLimiter& limiter, bool blinking) {
    QElapsedTimer clock;
    clock.start();
    while (limiter.isBlinking() != blinking && clock.elapsed() < 5000) QTest::qWait(10);
    return limiter.isBlinking() == blinking;
}

class CursorBlinkLimiterTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktopFlashTime = QGuiApplication::styleHints()->cursorFlashTime();
        // A known flash time makes the tests independent of the desktop's setting, which may be 0.
        QGuiApplication::styleHints()->setCursorFlashTime(400);
    }
    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(desktopFlashTime); }
    int desktopFlashTime = 0;
};

TEST_F(CursorBlinkLimiterTest, AQuietFieldStopsBlinkingAndInputBringsItBack) {
    TestWindow window;
    auto* field = window.place(new QLineEdit, QRect(20, 20, 240, 32));
    window.show();
    field->setFocus();
    pump();

    CursorBlinkLimiter limiter(std::chrono::milliseconds(300));
    EXPECT_TRUE(limiter.isBlinking());
    ASSERT_TRUE(waitForBlinking(limiter, false));
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    pump();
    // The field's own blink timer ended with the change: nothing repaints it any more.
    EXPECT_EQ(paintsOver(field, 1000), 0);

    QTest::keyClick(field, Qt::Key_A);
    EXPECT_TRUE(limiter.isBlinking());
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 400);
    // The key that wakes the cursor is not used up by the limiter: the field still receives it.
    EXPECT_EQ(field->text(), "a");
    // Blinking again until the next quiet spell.
    ASSERT_TRUE(waitForBlinking(limiter, false));

    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_TRUE(limiter.isBlinking());
}

TEST_F(CursorBlinkLimiterTest, ADesktopWithoutBlinkingIsLeftAloneAndTheFlashTimeComesBackAtTheEnd) {
    {
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        CursorBlinkLimiter limiter(std::chrono::milliseconds(50));
        // Four times the quiet spell, enough for the limiter to act if it were going to.
        QTest::qWait(200);
        EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    }
    QGuiApplication::styleHints()->setCursorFlashTime(400);
    {
        CursorBlinkLimiter limiter(std::chrono::milliseconds(50));
        // The limiter must have stopped the blinking before the scope ends, or the check after it
        // would prove nothing about restoring the value.
        ASSERT_TRUE(waitForBlinking(limiter, false));
    }
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 400);
}

} // namespace
} // namespace velmora
