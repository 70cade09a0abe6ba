#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QComboBox>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// A settings row with a title and a pop-up list of choices; a choice reports its index.
class SettingsDropdownItemView : public QWidget {
public:
    SettingsDropdownItemView(const std::string& title, const std::vector<std::string>& items,
                             const std::string& selectedItem, std::function<void(int)> action,
                             QWidget* parent = nullptr);

    NSLabel* titleLabel() const { return titleLabel_; }
    QComboBox* button() const { return button_; }

    void itemSelected();

private:
    NSLabel* titleLabel_;
    QComboBox* button_;
    std::function<void(int)> action_;
};

} // namespace velmora
