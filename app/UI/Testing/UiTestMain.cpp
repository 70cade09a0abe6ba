#include "Common/Views/Support/UiToolkit.h"
#include "testsupport/TempHome.h"

#include <QApplication>
#include <gtest/gtest.h>

// Widget tests run on Qt's offscreen platform inside a private home; the main queue is
// drained from Qt's event loop, as in the application.
int main(int argc, char** argv) {
    testsupport::TempHome::sweepAtExit();
    testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    testsupport::TempHome home;
    QApplication app(argc, argv);
    velmora::UiToolkit::install();
    return RUN_ALL_TESTS();
}
