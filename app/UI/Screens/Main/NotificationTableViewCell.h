#pragma once

#include "UI/Screens/Main/MainListCell.h"
#include "UI/Screens/Main/NotificationView.h"

namespace velmora {

// The list row around a notice.
class NotificationTableViewCell : public MainListCell {
public:
    explicit NotificationTableViewCell(QWidget* parent = nullptr);
    void configure(const std::string& title, const std::string& message, std::function<void()> onClickAction,
                   std::function<void()> onCloseAction);
    bool click(QPoint point) override;
    NotificationView* notificationView() const { return notificationView_; }

private:
    NotificationView* notificationView_;
};

} // namespace velmora
