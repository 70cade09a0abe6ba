#include "UI/App/QtWindowMetricsProvider.h"

#include "UI/Testing/UiTesting.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

using uitesting::pumpUntil;

TEST(QtWindowMetricsProvider, ScreenAlwaysWindowOfTheFocusReadableFromAnyThread) {
    QtWindowMetricsProvider metrics;
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(metrics.mainScreenSize(), (PixelSize{screen->geometry().width(), screen->geometry().height()}));

    QWidget window;
    window.resize(360, 240);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }));
    ASSERT_TRUE(metrics.mainWindowSize());
    const QSize frame = window.windowHandle()->frameGeometry().size();
    EXPECT_EQ(metrics.mainWindowSize(), (PixelSize{frame.width(), frame.height()}));

    window.resize(420, 300);
    ASSERT_TRUE(pumpUntil([&] { return metrics.mainWindowSize() && metrics.mainWindowSize()->width >= 420; }));

    // Analytics and the log ask from their own queues: the copy answers there.
    std::optional<PixelSize> fromOtherThread;
    std::thread([&] { fromOtherThread = metrics.mainWindowSize(); }).join();
    EXPECT_EQ(fromOtherThread, metrics.mainWindowSize());

    // Another window taking the focus stands for the main window from then on.
    QWidget other;
    other.resize(200, 150);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() == other.windowHandle(); }));
    const QSize otherFrame = other.windowHandle()->frameGeometry().size();
    EXPECT_EQ(metrics.mainWindowSize(), (PixelSize{otherFrame.width(), otherFrame.height()}));
    EXPECT_TRUE(metrics.mainScreenSize());
}

} // namespace
} // namespace velmora
