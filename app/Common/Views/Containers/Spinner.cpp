#include "Common/Views/Containers/Spinner.h"

#include <QPainter>
#include <algorithm>

namespace velmora {

namespace {
constexpr int kSpokes = 12;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
}

void Spinner::setColor(const QColor& color) {
    color_ = color;
    update();
}

void Spinner::startAnimation() {
    animating_ = true;
    if (isVisible()) timer_.start();
}

void Spinner::stopAnimation() {
    animating_ = false;
    timer_.stop();
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (animating_) timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.45;
    QPen pen(color_);
    pen.setCapStyle(Qt::RoundCap);
    pen.setWidthF(std::max<qreal>(1.5, side / 9.0));
    for (int i = 0; i < kSpokes; ++i) {
        QColor spoke = color_;
        int age = (step_ - i + kSpokes) % kSpokes;
        spoke.setAlphaF(color_.alphaF() * (1.0 - age / static_cast<float>(kSpokes)) * 0.85f + 0.15f * color_.alphaF());
        pen.setColor(spoke);
        painter.setPen(pen);
        painter.save();
        painter.rotate(i * 360.0 / kSpokes);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2));
        painter.restore();
    }
}

} // namespace velmora
