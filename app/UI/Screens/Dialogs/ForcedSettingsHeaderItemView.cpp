#include "UI/Screens/Dialogs/ForcedSettingsHeaderItemView.h"

#include "Common/Logic/LabelStyleGroup.h"

namespace velmora {

ForcedSettingsHeaderItemView::ForcedSettingsHeaderItemView(const std::string& title, const std::string& subtitle,
                                                           QWidget* parent)
    : QWidget(parent), titleLabel_(new NSLabel), subtitleLabel_(new NSLabel), stackView_(new QVBoxLayout(this)) {
    stackView_->setContentsMargins(0, 0, 0, 0);
    stackView_->setSpacing(4);
    stackView_->addWidget(titleLabel_);
    stackView_->addWidget(subtitleLabel_);
    static const LabelStyleGroup titleStyle(LabelStyle::make(Font::system(17, FontWeight::semibold), Color::white()));
    static const LabelStyleGroup subtitleStyle(LabelStyle::make(Font::system(13), Color::white(0.6)));
    titleLabel_->setWordWrap(true);
    subtitleLabel_->setWordWrap(true);
    titleLabel_->setStyledText(titleStyle, title);
    subtitleLabel_->setStyledText(subtitleStyle, subtitle);
}

} // namespace velmora
