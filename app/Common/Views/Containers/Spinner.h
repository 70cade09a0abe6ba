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
    // Asked to turn; the timer itself runs only while the spinner is on screen, so a hidden
    // window's spinner does not wake the program.
    bool isAnimating() const { return animating_; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor color_ = Qt::white;
    QTimer timer_;
    int step_ = 0;
    bool animating_ = false;
};

} // namespace velmora
