#include "UI/Screens/Preferences/SettingsSectionTitleView.h"

#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include <QHBoxLayout>

namespace velmora {

SettingsSectionTitleView::SettingsSectionTitleView(const std::string& title, std::optional<double> inset,
                                                   QWidget* parent)
    : QWidget(parent), inset_(inset), titleLabel_(new NSLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(static_cast<int>(inset.value_or(0)), 0, 0, 0);
    layout->addWidget(titleLabel_);
    titleLabel_->setStyledText(SettingsRowStyles::sectionTitle(), title);
}

} // namespace velmora
