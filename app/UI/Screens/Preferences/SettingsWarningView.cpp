#include "UI/Screens/Preferences/SettingsWarningView.h"

#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include <QFontMetrics>
#include <QHBoxLayout>

namespace velmora {

SettingsWarningView::SettingsWarningView(QWidget* parent)
    : QWidget(parent), containerView_(new SettingsBoxView(SettingsBoxView::noticeLook(), this)), warningImageView_(new QLabel),
      textStackView_(new QVBoxLayout), imageColumn_(new QVBoxLayout) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(containerView_);

    warningImageView_->setFixedSize(10, 10);
    warningImageView_->setPixmap(ImageStore::pixmap(QStringLiteral("warning"), QSize(10, 10), devicePixelRatioF()));
    imageColumn_->setContentsMargins(0, 0, 0, 0);
    imageColumn_->addWidget(warningImageView_);
    imageColumn_->addStretch(1);
    textStackView_->setSpacing(4);
    textStackView_->setContentsMargins(0, 0, 0, 0);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addLayout(imageColumn_);
    row->addLayout(textStackView_, 1);
    containerView_->contentLayout()->addLayout(row);
}

void SettingsWarningView::configure(const std::string& title, const std::vector<std::string>& body) {
    ViewHelpers::removeAllArrangedSubviews(textStackView_);
    auto* titleLabel = new NSLabel;
    titleLabel->setStyledText(SettingsRowStyles::warningTitle(), title);
    textStackView_->addWidget(titleLabel);
    for (const auto& line : body) {
        auto* label = new NSLabel;
        label->setStyledText(SettingsRowStyles::warningBody(), line);
        textStackView_->addWidget(label);
    }
    // The image sits centred on the title's first line.
    int lineHeight = QFontMetrics(titleLabel->font()).height();
    imageColumn_->setContentsMargins(0, std::max(0, (lineHeight - 10) / 2), 0, 0);
}

std::vector<NSLabel*> SettingsWarningView::textLabels() const {
    std::vector<NSLabel*> labels;
    for (int index = 0; index < textStackView_->count(); ++index) {
        if (auto* label = dynamic_cast<NSLabel*>(textStackView_->itemAt(index)->widget())) labels.push_back(label);
    }
    return labels;
}

} // namespace velmora
