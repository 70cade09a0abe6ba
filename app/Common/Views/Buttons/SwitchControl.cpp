#include "Common/Views/Buttons/SwitchControl.h"

#include "Common/Logic/ThemeColors.h"
#include "Common/Views/Support/QtStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace velmora {

SwitchControl::SwitchControl(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
    animation_.setDuration(150);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        position_ = value.toDouble();
        update();
    });
}

void SwitchControl::setOn(bool on) {
    setChecked(on);
}

void SwitchControl::checkStateSet() {
    // Every way the state changes (a click, setOn) slides the knob to its new side.
    animation_.stop();
    if (!isVisible()) {
        // Nothing to watch yet: a switch made on shows on from its first frame.
        position_ = isChecked() ? 1.0 : 0.0;
        update();
        return;
    }
    animation_.setStartValue(position_);
    animation_.setEndValue(isChecked() ? 1.0 : 0.0);
    animation_.start();
}

void SwitchControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor off = QtStyle::color(ThemeColors::switchTrackOff);
    QColor on = QtStyle::color(ThemeColors::accent);
    QColor fill = QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * position_,
                                   off.greenF() + (on.greenF() - off.greenF()) * position_,
                                   off.blueF() + (on.blueF() - off.blueF()) * position_,
                                   off.alphaF() + (on.alphaF() - off.alphaF()) * position_);
    if (isDown()) fill = fill.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    double knob = track.height() - 2;
    QRectF knobRect(track.left() + 1 + (track.width() - knob - 2) * position_, track.top() + 1, knob, knob);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QtStyle::color(Color::black(0.15)), 0.5));
    painter.drawEllipse(knobRect);
}

} // namespace velmora
