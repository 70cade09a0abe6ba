#include "UI/Screens/Main/NotificationView.h"

#include "Common/Logic/MakeAttributedText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

NotificationView::NotificationView(QWidget* parent)
    : QWidget(parent),
      containerView_(new QWidget),
      titleLabel_(new NSLabel),
      messageLabel_(new NSLabel),
      closeImageView_(new ImageView(QStringLiteral("CloseImage"), QSize(8, 8))) {
    containerView_->setObjectName(QStringLiteral("noticeContainer"));
    containerView_->setAttribute(Qt::WA_StyledBackground);
    containerView_->setStyleSheet(QStringLiteral("#noticeContainer { background: rgb(56, 62, 70); border-radius: 4px; }"));
    containerView_->setCursor(Qt::PointingHandCursor);
    for (auto* label : {titleLabel_, messageLabel_}) label->setTextInteractionFlags(Qt::NoTextInteraction);
    titleLabel_->onClick = [this] { onViewClicked(); };
    messageLabel_->onClick = [this] { onViewClicked(); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addWidget(containerView_);
    auto* horizontal = new QHBoxLayout(containerView_);
    horizontal->setContentsMargins(8, 8, 8, 8);
    horizontal->setSpacing(8);
    auto* vertical = new QVBoxLayout;
    vertical->setSpacing(4);
    vertical->addWidget(titleLabel_);
    vertical->addWidget(messageLabel_);
    horizontal->addLayout(vertical, 1);
    horizontal->addWidget(closeImageView_, 0, Qt::AlignTop);
}

void NotificationView::render() {
    auto text = [](double size, Color color, const std::string& value) {
        return makeAttributedText(color, Font::appFont(AppFont::sfProTextRegular, size), TextAlignment::left,
                                  std::nullopt, LineBreakMode::wordWrapping, value);
    };
    titleLabel_->setAttributedStringValue(text(10, Color::white(), title));
    messageLabel_->setAttributedStringValue(text(9, Color::white(0.5), message));
}

void NotificationView::onViewClicked() {
    if (onClickAction) onClickAction();
}

void NotificationView::onCloseButtonClicked() {
    if (onCloseAction) onCloseAction();
}

} // namespace velmora
