#pragma once

#include "Common/Logic/DropdownMenuModel.h"

#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <functional>

namespace velmora {

// A titled pop-up menu of entries grouped under disabled headers and separators; picking
// an entry hands it to onDropdownValueChange.
class DropdownView : public QWidget {
public:
    explicit DropdownView(QWidget* parent = nullptr);

    QLabel* titleLabel() const { return titleLabel_; }
    QComboBox* dropdownButton() const { return dropdownButton_; }
    std::function<void(const DropdownItem&)> onDropdownValueChange;

    // Appends the sections' lines to the menu (what is there stays).
    void setItems(const std::vector<DropdownSection>& sections);
    // Selects the first entry with this identifier; none: the selection is unchanged.
    void selectItem(int64_t identifier);
    const std::vector<DropdownMenuEntry>& entries() const { return entries_; }

private:
    QLabel* titleLabel_;
    QComboBox* dropdownButton_;
    std::vector<DropdownMenuEntry> entries_;
};

} // namespace velmora
