#include "UI/Screens/Preferences/SettingsNotificationView.h"

#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

namespace velmora {

SettingsNotificationView::SettingsNotificationView(const std::string& message, QWidget* parent)
    : QWidget(parent), containerView_(new SettingsBoxView(SettingsBoxView::noticeLook(), this)), titleLabel_(new NSLabel) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(containerView_);
    containerView_->contentLayout()->addWidget(titleLabel_);
    titleLabel_->setStyledText(SettingsRowStyles::rowSubtitle(), message);
}

} // namespace velmora
