#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

namespace velmora {

// The radial glow behind the onboarding screens: the colours from the centre outwards,
// colour i at i/n of the radius, the last one kept to the end radius and nothing beyond.
// Centre (w/2, h/2 − 80) in our y-down terms, end radius min(w, h) + 25.
class RadialGradientLayer : public QWidget {
public:
    explicit RadialGradientLayer(QWidget* parent = nullptr);

    void setColors(QList<QColor> colors);
    const QList<QColor>& colors() const { return colors_; }

    QPointF centre() const { return {width() / 2.0, height() / 2.0 - 80}; }
    qreal endRadius() const { return std::min(width(), height()) + 25.0; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QColor> colors_;
};

} // namespace velmora
