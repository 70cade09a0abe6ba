#include "Common/Views/Containers/ScrollableView.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace velmora {

ScrollableView::ScrollableView(QWidget* contentView, QMargins insets, QWidget* parent)
    : QWidget(parent), contentView_(contentView), insets_(insets), scrollView_(new QScrollArea(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scrollView_);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollView_->setWidgetResizable(true);
    scrollView_->setAutoFillBackground(false);
    scrollView_->viewport()->setAutoFillBackground(false);

    // The document grows with its content; a short page stays at the top.
    auto* document = new QWidget;
    document->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(document);
    layout->setContentsMargins(insets);
    layout->addWidget(contentView);
    layout->addStretch(1);
    scrollView_->setWidget(document);
}

} // namespace velmora
