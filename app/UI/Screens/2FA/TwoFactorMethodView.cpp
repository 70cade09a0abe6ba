/*
 * Builds one row with stretching texts on the left and a fixed-size button on the right. The
 * constructor only creates and connects the widgets; configure fills them in, so a row shows no
 * text until it has been called.
 */
#include "UI/Screens/2FA/TwoFactorMethodView.h"

#include "Common/Views/Support/QtStyle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

TwoFactorMethodView::TwoFactorMethodView(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    titleLabel_ = new NSLabel;
    subtitleLabel_ = new NSLabel;
    subtitleLabel_->setWordWrap(true);
    texts->addWidget(titleLabel_);
    texts->addWidget(subtitleLabel_);
    row->addLayout(texts, 1);
    button_ = new RoundedCTAButton(RoundedCTAButton::Style::primary);
    button_->setFixedSize(96, 28);
    row->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        // The handler is read at each click, so it can be set or replaced after construction;
        // while it is empty a click does nothing.
        if (onButtonPressed) onButtonPressed();
    });
}

// Sets only texts, fonts and colours, so it can be called again to relabel the row.
void TwoFactorMethodView::configure(const std::string& title, const std::string& subtitle, const std::string& buttonTitle) {
    titleLabel_->setStringValue(title);
    titleLabel_->setLabelFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 13)));
    titleLabel_->setTextColor(Qt::white);
    subtitleLabel_->setStringValue(subtitle);
    subtitleLabel_->setLabelFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 11)));
    subtitleLabel_->setTextColor(QtStyle::color(Color::white(0.6)));
    button_->setTitle(buttonTitle);
}

} // namespace velmora
