#pragma once

#include "Core/WindowMetricsProvider.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <mutex>
#include <optional>

namespace velmora {

// The primary screen's size and the focused window's size, in logical pixels, as Qt knows
// them. Qt's screens and windows belong to the main thread, while analytics hits and the
// log's banner are built on other queues: so the sizes are copied here on the main thread
// whenever Qt says they changed, and any thread reads the copy. Make it on the main thread,
// after the QGuiApplication.
class QtWindowMetricsProvider final : public WindowMetricsProvider {
public:
    QtWindowMetricsProvider();
    ~QtWindowMetricsProvider() override;

    std::optional<PixelSize> mainScreenSize() const override;
    std::optional<PixelSize> mainWindowSize() const override;

private:
    void followScreen();
    void followWindow(QWindow* window);
    void storeScreen();
    void storeWindow();

    // Owns the connections to Qt's signals; they end with it.
    QObject context_;
    QObject* screenContext_ = nullptr;
    QObject* windowContext_ = nullptr;
    QPointer<QWindow> window_;
    mutable std::mutex mutex_;
    std::optional<PixelSize> screen_;
    std::optional<PixelSize> windowSize_;
};

} // namespace velmora
