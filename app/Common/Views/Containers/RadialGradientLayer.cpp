#include "Common/Views/Containers/RadialGradientLayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace velmora {

RadialGradientLayer::RadialGradientLayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RadialGradientLayer::setColors(QList<QColor> colors) {
    colors_ = std::move(colors);
    update();
}

void RadialGradientLayer::paintEvent(QPaintEvent*) {
    if (colors_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = endRadius();
    QRadialGradient gradient(centre(), radius);
    const auto n = colors_.size();
    for (qsizetype i = 0; i < n; ++i) {
        gradient.setColorAt(static_cast<qreal>(i) / static_cast<qreal>(n), colors_[i]);
    }
    gradient.setColorAt(1.0, colors_.last());
    // Nothing is drawn past the end circle.
    QPainterPath circle;
    circle.addEllipse(centre(), radius, radius);
    painter.fillPath(circle, gradient);
}

} // namespace velmora
