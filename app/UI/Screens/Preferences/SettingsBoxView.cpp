#include "UI/Screens/Preferences/SettingsBoxView.h"

#include "Common/Views/Support/QtStyle.h"

#include <QPainter>

namespace velmora {

SettingsBoxView::SettingsBoxView(Look look, QWidget* parent) : QWidget(parent), look_(look), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(0);
}

void SettingsBoxView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double half = look_.borderWidth / 2;
    QRectF frame = QRectF(rect()).adjusted(half, half, -half, -half);
    painter.setBrush(QtStyle::color(look_.fill));
    painter.setPen(look_.borderWidth > 0 ? QPen(QtStyle::color(look_.border), look_.borderWidth) : QPen(Qt::NoPen));
    painter.drawRoundedRect(frame, look_.cornerRadius, look_.cornerRadius);
}

} // namespace velmora
