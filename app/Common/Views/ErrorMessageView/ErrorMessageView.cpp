#include "Common/Views/ErrorMessageView/ErrorMessageView.h"

#include "Common/Logic/MakeAttributedText.h"
#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ImageStore.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

ErrorMessageView::ErrorMessageView(QWidget* parent)
    : QWidget(parent), iconImageView_(new QLabel), messageLabel_(new NSLabel) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, 2, 0, 0);
    iconImageView_->setFixedSize(12, 12);
    iconImageView_->setPixmap(ImageStore::pixmap(QStringLiteral("TooltipErrorIcon"), QSize(12, 12)));
    iconColumn->addWidget(iconImageView_);
    iconColumn->addStretch(1);
    layout->addLayout(iconColumn);
    messageLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    messageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(messageLabel_, 1);
}

void ErrorMessageView::setMessage(const std::optional<std::string>& text) {
    if (!text) {
        messageLabel_->setAttributedStringValue(AttributedText{});
        return;
    }
    messageLabel_->setAttributedStringValue(makeAttributedText(
        palette::errorText, Font::appFont(AppFont::sfProTextRegular, 10), TextAlignment::left, std::nullopt,
        LineBreakMode::wordWrapping, *text));
}

} // namespace velmora
