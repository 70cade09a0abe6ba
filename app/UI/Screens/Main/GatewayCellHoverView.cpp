#include "UI/Screens/Main/GatewayCellHoverView.h"

namespace velmora {

GatewayCellHoverView::GatewayCellHoverView(QWidget* parent)
    : QWidget(parent),
      hoverView_(new PatchBackgroundView(QStringLiteral("HoverbackgroundPatch"), this)),
      dragImageView_(new ImageView(QStringLiteral("GatewaysDragImage"), QSize(12, 12), this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GatewayCellHoverView::resizeEvent(QResizeEvent*) {
    hoverView_->setGeometry(rect());
    // Top, bottom and trailing edges inset by 8; the handle keeps its width.
    int height = std::max(0, this->height() - 16);
    dragImageView_->setFixedSize(12, height);
    dragImageView_->move(width() - 8 - 12, 8);
}

} // namespace velmora
