#include "Common/Views/Support/UiToolkit.h"
#include "testsupport/TempHome.h"

#include <QApplication>
#include <gtest/gtest.h>

// The web engine's own prebuilt code frees some objects through a base of another size than
// the one allocated; AddressSanitizer reports that as a mismatch in code that is not ours.
// Only this check is off, and only in this program and the gallery.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

// The chat window's tests: Qt's offscreen platform inside a private home, as the other widget
// tests, and the web engine kept to the test's own loopback pages: no sandbox (the tests run as
// root, which Chromium's sandbox refuses), no GPU, and none of Chromium's own traffic
// (background requests, component updates, link-audit pings).
int main(int argc, char** argv) {
    testsupport::TempHome::sweepAtExit();
    testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-background-networking --disable-component-update --no-pings --disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    testsupport::TempHome home;
    QApplication app(argc, argv);
    velmora::UiToolkit::install();
    return RUN_ALL_TESTS();
}
