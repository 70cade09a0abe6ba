#include "Common/Views/Support/UiToolkit.h"

#include "Common/Logic/MakeAttributedText.h"
#include "Common/Views/Support/QtStyle.h"
#include "platform/RunLoop.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>

// Fontconfig, GLib and Qt's platform plugins keep caches for the life of the process on
// purpose; the leak checker of sanitizer builds is told so here, where every Qt program of
// ours passes.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Core\nleak:libQt6Widgets\nleak:libglib\n"
           "leak:libdbus\nleak:libgobject\nleak:libQt6DBus\n";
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

// The run loop's sources, watched by Qt's event loop as ours would watch them: a readable
// fd runs its callback on Qt's thread. Touched on Qt's thread only.
std::map<platform::RunLoop::SourceId, QPointer<QSocketNotifier>>& notifiers() {
    static std::map<platform::RunLoop::SourceId, QPointer<QSocketNotifier>> watched;
    return watched;
}

void syncNotifiers() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    auto& watched = notifiers();
    std::map<platform::RunLoop::SourceId, int> now;
    for (const auto& source : platform::RunLoop::sources()) now.emplace(source.id, source.fd);
    for (auto it = watched.begin(); it != watched.end();) {
        if (now.count(it->first)) {
            ++it;
            continue;
        }
        // It may be the notifier whose signal is running now: it goes once that returns.
        if (it->second) {
            it->second->setEnabled(false);
            it->second->deleteLater();
        }
        it = watched.erase(it);
    }
    for (const auto& [id, fd] : now) {
        if (watched.count(id)) continue;
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
        // What the callback queues on the main queue drains through the wake handler.
        QObject::connect(notifier, &QSocketNotifier::activated, app, [id] { platform::RunLoop::runSource(id); });
        watched.emplace(id, notifier);
    }
}

void sourcesChanged() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // On Qt's thread at once, so a source removed there is no longer watched when its fd closes.
    if (QThread::currentThread() == app->thread()) {
        syncNotifiers();
        return;
    }
    QMetaObject::invokeMethod(app, [] { syncNotifiers(); }, Qt::QueuedConnection);
}
} // namespace

void UiToolkit::install() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    platform::RunLoop::setWakeHandler(scheduleDrain);
    platform::RunLoop::setSourcesChangedHandler(sourcesChanged);
    syncNotifiers();
    setFontLineHeightMeasure([](const Font& font) {
        QFontMetricsF metrics(QtStyle::font(font));
        return metrics.ascent() + metrics.descent() + metrics.leading();
    });
    // Work queued before the handler was installed.
    scheduleDrain();
}

} // namespace velmora
