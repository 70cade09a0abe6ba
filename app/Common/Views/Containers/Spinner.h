#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace velmora {

// Our spinning activity indicator: twelve spokes fading around a circle, in one colour.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return color_; }
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_ = Qt::white;
    QTimer timer_;
    int step_ = 0;
};

} // namespace velmora
