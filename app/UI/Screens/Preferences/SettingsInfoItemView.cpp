#include "UI/Screens/Preferences/SettingsInfoItemView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include <QHBoxLayout>

namespace velmora {

SettingsInfoItemView::SettingsInfoItemView(const std::string& message, QWidget* parent)
    : QWidget(parent),
      containerView_(new SettingsBoxView(SettingsBoxView::Look{Color::rgb255(69, 134, 255, 0.05),
                                                               Color::rgb255(69, 134, 255, 0.2), 6.0, 1.0},
                                         this)),
      iconImageView_(new QLabel), titleLabel_(new NSLabel) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(containerView_);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->setContentsMargins(0, 0, 0, 0);
    // The icon's top sits 2 points below the text's top.
    auto* iconColumn = new QVBoxLayout;
    iconColumn->setContentsMargins(0, 2, 0, 0);
    iconColumn->addWidget(iconImageView_);
    iconColumn->addStretch(1);
    row->addLayout(iconColumn);
    row->addWidget(titleLabel_, 1, Qt::AlignTop);
    containerView_->contentLayout()->addLayout(row);

    QImage icon = ImageStore::image(QStringLiteral("info"), QSize(12, 12), devicePixelRatioF());
    iconImageView_->setPixmap(QPixmap::fromImage(ViewHelpers::tinted(icon, QtStyle::color(palette::accentBlue))));
    iconImageView_->setFixedSize(12, 12);
    titleLabel_->setStyledText(SettingsRowStyles::rowSubtitle(), message);
}

} // namespace velmora
