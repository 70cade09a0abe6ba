#pragma once

#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWidget>
#include <cstdlib>

#include <chrono>
#include <functional>

namespace velmora::uitesting {

// Runs Qt's events and the main queue for a while of real time.
inline void pump(int milliseconds = 0) {
    QElapsedTimer timer;
    timer.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::RunLoop::drainMainQueue();
    } while (timer.elapsed() < milliseconds);
}

// Runs events until the condition holds or the limit passes.
inline bool pumpUntil(const std::function<bool()>& condition, int limitMilliseconds = 2000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMilliseconds) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::RunLoop::drainMainQueue();
    }
    return true;
}

// Moves the virtual clock and runs what fell due.
inline void advance(platform::VirtualClock::Scope& clock, double seconds) {
    clock.advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    pump();
}

// The widget as drawn, at one pixel per point.
inline QImage render(QWidget& widget) {
    widget.ensurePolished();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// True when two colours differ by at most tolerance in each channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace velmora::uitesting
