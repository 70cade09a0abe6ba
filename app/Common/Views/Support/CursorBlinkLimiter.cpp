#include "Common/Views/Support/CursorBlinkLimiter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace velmora {

CursorBlinkLimiter::CursorBlinkLimiter(std::chrono::milliseconds quietSpell) {
    quiet_.setSingleShot(true);
    quiet_.setInterval(static_cast<int>(quietSpell.count()));
    connect(&quiet_, &QTimer::timeout, this, [this] { stop(); });
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    quiet_.start();
}

CursorBlinkLimiter::~CursorBlinkLimiter() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    resume();
}

bool CursorBlinkLimiter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
        resume();
        quiet_.start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CursorBlinkLimiter::stop() {
    if (stopped_) return;
    auto* hints = QGuiApplication::styleHints();
    flashTime_ = hints->cursorFlashTime();
    // A desktop that does not blink at all is left alone.
    if (flashTime_ <= 0) return;
    stopped_ = true;
    // Text fields follow the change at once: their blink timer ends and the cursor stays lit.
    hints->setCursorFlashTime(0);
}

void CursorBlinkLimiter::resume() {
    if (!stopped_) return;
    stopped_ = false;
    QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

} // namespace velmora
