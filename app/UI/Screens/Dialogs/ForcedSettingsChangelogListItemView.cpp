#include "UI/Screens/Dialogs/ForcedSettingsChangelogListItemView.h"

#include "Common/Logic/LabelStyleGroup.h"
#include "Common/Views/Support/ImageStore.h"

namespace velmora {

ForcedSettingsChangelogListItemView::ForcedSettingsChangelogListItemView(
    const ForcedSettingsChangesDataProvider::Changelog& entry, QWidget* parent)
    : QWidget(parent), titleLabel_(new NSLabel), messageLabel_(new NSLabel), imageView_(new QLabel),
      verticalStackView_(new QVBoxLayout), horizontalStackView_(new QHBoxLayout(this)) {
    static const LabelStyleGroup titleStyle(LabelStyle::make(Font::system(13, FontWeight::medium), Color::white()));
    static const LabelStyleGroup messageStyle(
        LabelStyle::make(Font::system(11, FontWeight::medium), Color::white(0.6)),
        {{"b", LabelStyle::make(Font::system(11, FontWeight::medium), Color::white())}});

    horizontalStackView_->setContentsMargins(0, 0, 0, 0);
    horizontalStackView_->setSpacing(8);
    verticalStackView_->setContentsMargins(0, 0, 0, 0);
    verticalStackView_->setSpacing(4);

    // A missing image leaves the icon empty.
    if (entry.icon && ImageStore::exists(QString::fromStdString(*entry.icon))) {
        imageView_->setPixmap(ImageStore::pixmap(QString::fromStdString(*entry.icon)));
    }
    imageView_->setFixedSize(20, 20);
    imageView_->setAlignment(Qt::AlignCenter);

    titleLabel_->setWordWrap(true);
    messageLabel_->setWordWrap(true);
    titleLabel_->setStyledText(titleStyle, entry.title);
    messageLabel_->setStyledText(messageStyle, entry.message);
    verticalStackView_->addWidget(titleLabel_);
    verticalStackView_->addWidget(messageLabel_);

    horizontalStackView_->addWidget(imageView_, 0, Qt::AlignTop);
    horizontalStackView_->addLayout(verticalStackView_, 1);
}

} // namespace velmora
