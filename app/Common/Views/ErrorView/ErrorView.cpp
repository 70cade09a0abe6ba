#include "Common/Views/ErrorView/ErrorView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"

#include <QPainter>
#include <QVBoxLayout>

namespace velmora {

ErrorView::ErrorView(QWidget* parent) : QWidget(parent), errorMessageView_(new ErrorMessageView) {
    auto* layout = new QVBoxLayout(this);
    // 7.5 below in the original layout; whole pixels here.
    layout->setContentsMargins(16, 7, 16, 8);
    layout->addWidget(errorMessageView_);
}

void ErrorView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QtStyle::color(palette::errorStroke), 1.0));
    painter.setBrush(QtStyle::color(palette::errorFill));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 1.0, 1.0);
}

} // namespace velmora
