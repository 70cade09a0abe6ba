#include "Common/Views/Support/UiToolkit.h"

#include "Common/Logic/MakeAttributedText.h"
#include "Common/Views/Support/QtStyle.h"
#include "platform/concurrency/RunLoop.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>

// Fontconfig, GLib, Qt's platform plugins and the web engine keep caches for the life of the
// process on purpose; the leak checker of sanitizer builds is told so here, where every Qt
// program of ours passes.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Core\nleak:libQt6Widgets\nleak:libglib\n"
           "leak:libdbus\nleak:libgobject\nleak:libQt6DBus\nleak:libQt6WebEngineCore\n";
}

namespace velmora {

namespace {
std::atomic<bool> drainPending{false};

void scheduleDrain() {
    // Any thread may queue main-queue work; one queued call per burst drains it on Qt's thread.
    if (drainPending.exchange(true)) {
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        drainPending = false;
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [] {
            drainPending = false;
            platform::RunLoop::drainMainQueue();
        },
        Qt::QueuedConnection);
}

// The run loop's sources, watched by Qt's event loop as ours would watch them: one fd,
// readable while any source is ready (for reading or writing, as each asked), whose
// callbacks then run on Qt's thread.
void watchSources(QCoreApplication* app) {
    auto* notifier = new QSocketNotifier(platform::RunLoop::sourcesFd(), QSocketNotifier::Read, app);
    // What the callbacks queue on the main queue drains through the wake handler.
    QObject::connect(notifier, &QSocketNotifier::activated, app, [] { platform::RunLoop::runReadySources(); });
}
} // namespace

void UiToolkit::install() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    platform::RunLoop::setWakeHandler(scheduleDrain);
    if (QCoreApplication* app = QCoreApplication::instance()) watchSources(app);
    // Text no view styles (a rich-text label's empty document, a dialog's buttons, a menu) is
    // set in the system font as well: the look stays one, and the desktop's own sans face is
    // not loaded beside it.
    QtStyle::installSystemFamily();
    setFontLineHeightMeasure([](const Font& font) {
        QFontMetricsF metrics(QtStyle::font(font));
        return metrics.ascent() + metrics.descent() + metrics.leading();
    });
    // Work queued before the handler was installed.
    scheduleDrain();
}

} // namespace velmora
