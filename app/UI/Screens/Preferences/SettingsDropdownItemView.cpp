#include "UI/Screens/Preferences/SettingsDropdownItemView.h"

#include "Common/Views/Support/WindowTheme.h"
#include "UI/Screens/Preferences/Logic/SettingsRowBehaviour.h"

#include <QHBoxLayout>

namespace velmora {

SettingsDropdownItemView::SettingsDropdownItemView(const std::string& title, const std::vector<std::string>& items,
                                                   const std::string& selectedItem, std::function<void(int)> action,
                                                   QWidget* parent)
    : QWidget(parent), titleLabel_(new NSLabel), button_(new QComboBox) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(titleLabel_, 1, Qt::AlignVCenter);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    button_->setFixedWidth(159);
    WindowTheme::styleControl(button_);
    titleLabel_->setStyledText(SettingsRowStyles::rowTitle(), title);
    // Titles are shown as they stand (a Wi-Fi name is outside text).
    for (const auto& item : items) {
        button_->addItem(QString::fromStdString(item));
    }
    int selected = button_->findText(QString::fromStdString(selectedItem), Qt::MatchExactly);
    if (selected >= 0) button_->setCurrentIndex(selected);
    action_ = std::move(action);
    QObject::connect(button_, &QComboBox::activated, this, [this](int) { itemSelected(); });
}

void SettingsDropdownItemView::itemSelected() {
    if (action_) action_(button_->currentIndex());
}

} // namespace velmora
