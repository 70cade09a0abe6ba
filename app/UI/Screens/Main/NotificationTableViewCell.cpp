#include "UI/Screens/Main/NotificationTableViewCell.h"

#include <QVBoxLayout>

namespace velmora {

NotificationTableViewCell::NotificationTableViewCell(QWidget* parent)
    : MainListCell(parent), notificationView_(new NotificationView) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(notificationView_);
}

void NotificationTableViewCell::configure(const std::string& title, const std::string& message,
                                          std::function<void()> onClickAction, std::function<void()> onCloseAction) {
    notificationView_->title = title;
    notificationView_->message = message;
    notificationView_->render();
    notificationView_->onClickAction = std::move(onClickAction);
    notificationView_->onCloseAction = std::move(onCloseAction);
}

bool NotificationTableViewCell::click(QPoint point) {
    QWidget* hit = childAt(point);
    if (!hit) return false;
    if (hit == notificationView_->closeImageView()) {
        notificationView_->onCloseButtonClicked();
        return true;
    }
    if (hit == notificationView_->containerView() || notificationView_->containerView()->isAncestorOf(hit)) {
        notificationView_->onViewClicked();
        return true;
    }
    return false;
}

} // namespace velmora
