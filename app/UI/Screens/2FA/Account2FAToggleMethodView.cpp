/*
 * Lays out a title over a wrapping subtitle, with a button beside them. A click goes through
 * buttonPressed to the callback set at that moment, or does nothing when there is none.
 */
#include "UI/Screens/2FA/Account2FAToggleMethodView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

Account2FAToggleMethodView::Account2FAToggleMethodView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    titleLabel_ = new NSLabel;
    subtitleLabel_ = new NSLabel;
    subtitleLabel_->setWordWrap(true);
    texts->addWidget(titleLabel_);
    texts->addWidget(subtitleLabel_);
    row->addLayout(texts, 1);
    button_ = new QPushButton;
    row->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QPushButton::clicked, this, [this] { buttonPressed(); });
}

} // namespace velmora
