#include "UI/App/QtWindowMetricsProvider.h"

#include <QGuiApplication>
#include <QScreen>

namespace velmora {

namespace {
PixelSize pixelSize(const QSize& size) { return PixelSize{size.width(), size.height()}; }
} // namespace

QtWindowMetricsProvider::QtWindowMetricsProvider() {
    QObject::connect(qGuiApp, &QGuiApplication::primaryScreenChanged, &context_, [this] { followScreen(); });
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &context_,
                     [this](QWindow* window) { followWindow(window); });
    followScreen();
    followWindow(QGuiApplication::focusWindow());
}

QtWindowMetricsProvider::~QtWindowMetricsProvider() {
    delete screenContext_;
    delete windowContext_;
}

std::optional<PixelSize> QtWindowMetricsProvider::mainScreenSize() const {
    std::lock_guard lock(mutex_);
    return screen_;
}

std::optional<PixelSize> QtWindowMetricsProvider::mainWindowSize() const {
    std::lock_guard lock(mutex_);
    return windowSize_;
}

void QtWindowMetricsProvider::followScreen() {
    // One connection context per followed object: the previous screen's connection goes
    // with its context.
    delete screenContext_;
    screenContext_ = nullptr;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        screenContext_ = new QObject;
        QObject::connect(screen, &QScreen::geometryChanged, screenContext_, [this] { storeScreen(); });
    }
    storeScreen();
}

void QtWindowMetricsProvider::followWindow(QWindow* window) {
    delete windowContext_;
    windowContext_ = nullptr;
    window_ = window;
    if (window) {
        windowContext_ = new QObject;
        QObject::connect(window, &QWindow::widthChanged, windowContext_, [this] { storeWindow(); });
        QObject::connect(window, &QWindow::heightChanged, windowContext_, [this] { storeWindow(); });
    }
    storeWindow();
}

void QtWindowMetricsProvider::storeScreen() {
    std::optional<PixelSize> size;
    if (QScreen* screen = QGuiApplication::primaryScreen()) size = pixelSize(screen->geometry().size());
    std::lock_guard lock(mutex_);
    screen_ = size;
}

void QtWindowMetricsProvider::storeWindow() {
    // The window with the keyboard focus stands for the main window: a tray program has a
    // main window only while one of its windows is in front.
    std::optional<PixelSize> size;
    if (window_) size = pixelSize(window_->frameGeometry().size());
    std::lock_guard lock(mutex_);
    windowSize_ = size;
}

} // namespace velmora
