/*
 * Lays out a warning card with an icon, a title, a message and an action text, and runs a callback
 * when the action is clicked. The owner fills the public text fields and then calls render, which
 * styles them into the labels. A click on the action label and a direct call from the owner both
 * go through onButtonClicked.
 */
#include "UI/Screens/Main/WarningView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ViewHelpers.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

namespace {

LabelStyleGroup warningStyle(double size, Color color) {
    return LabelStyleGroup(LabelStyle::make(Font::system(size), color, TextAlignment::left));
}

} // namespace

WarningView::WarningView(QWidget* parent)
    : QWidget(parent),
      containerView_(new QWidget),
      titleLabel_(new NSLabel),
      messageLabel_(new NSLabel),
      actionTitleLabel_(new NSLabel),
      warningImageView_(new ImageView(QStringLiteral("warning_triangle"), QSize(12, 11))) {
    containerView_->setObjectName(QStringLiteral("noticeContainer"));
    containerView_->setAttribute(Qt::WA_StyledBackground);
    // The rule names the container by its object name, so the labels inside it do not pick up the
    // background and the rounded corners.
    containerView_->setStyleSheet(QStringLiteral("#noticeContainer { background: rgb(56, 62, 70); border-radius: 4px; }"));
    for (auto* label : {titleLabel_, messageLabel_, actionTitleLabel_}) label->setTextInteractionFlags(Qt::NoTextInteraction);
    actionTitleLabel_->setCustomCursor(Qt::PointingHandCursor);
    actionTitleLabel_->onClick = [this] { onButtonClicked(); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->addWidget(containerView_);
    auto* vertical = new QVBoxLayout(containerView_);
    vertical->setContentsMargins(8, 8, 8, 8);
    vertical->setSpacing(4);
    auto* horizontal = new QHBoxLayout;
    horizontal->setSpacing(8);
    // Top alignment keeps the triangle beside the title's first line when the title is taller than
    // the icon.
    horizontal->addWidget(warningImageView_, 0, Qt::AlignTop);
    // The stretch of 1 gives the title the width the icon leaves.
    horizontal->addWidget(titleLabel_, 1, Qt::AlignTop);
    vertical->addLayout(horizontal);
    vertical->addWidget(messageLabel_);
    vertical->addSpacing(4);  // 8 after the message in all
    vertical->addWidget(actionTitleLabel_);
}

// Must run again after a change to the text fields, because the labels hold styled copies of them.
void WarningView::render() {
    titleLabel_->setAttributedStringValue(warningStyle(10, Color::white()).renderLiteral(title));
    messageLabel_->setAttributedStringValue(warningStyle(9, Color::white(0.5)).renderLiteral(message));
    actionTitleLabel_->setAttributedStringValue(warningStyle(11, Color::rgb255(69, 134, 255)).renderLiteral(actionTitle));
}

void WarningView::onButtonClicked() {
    // Calling an empty std::function throws, so a card without an action ignores the click.
    if (onClickAction) onClickAction();
}

} // namespace velmora
