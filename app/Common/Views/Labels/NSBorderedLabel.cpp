#include "Common/Views/Labels/NSBorderedLabel.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"

#include <QPainter>

namespace velmora {

NSBorderedLabel::NSBorderedLabel(QWidget* parent) : NSLabel(parent) { NSBorderedLabel::setupLabel(); }

void NSBorderedLabel::setupLabel() {
    NSLabel::setupLabel();
    setContentsMargins(horizontalInset, verticalInset, horizontalInset, verticalInset);
}

void NSBorderedLabel::paintEvent(QPaintEvent* event) {
    NSLabel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QtStyle::color(palette::settingsText), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.0, 9.0);
}

} // namespace velmora
