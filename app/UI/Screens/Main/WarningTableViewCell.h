/*
 * Declares the list row that holds one warning card and can be refilled through configure.
 */
#pragma once

#include "UI/Screens/Main/MainListCell.h"
#include "UI/Screens/Main/WarningView.h"

namespace velmora {

// The list row around a warning.
class WarningTableViewCell : public MainListCell {
public:
    explicit WarningTableViewCell(QWidget* parent = nullptr);
    void configure(const std::string& title, const std::string& message, const std::string& actionTitle,
                   std::function<void()> onClickAction);
    // Returns true only when the point, in cell coordinates, lies on the action text.
    bool click(QPoint point) override;
    WarningView* warningView() const { return warningView_; }

private:
    // Owned by the cell through its layout, not by this pointer.
    WarningView* warningView_;
};

} // namespace velmora
