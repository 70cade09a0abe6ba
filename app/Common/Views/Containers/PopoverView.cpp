#include "Common/Views/Containers/PopoverView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"

#include <QPainter>

namespace velmora {

PopoverView::PopoverView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PopoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QtStyle::color(palette::windowBackground));
}

} // namespace velmora
