#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/Main/ImageView.h"

#include <functional>
#include <string>

namespace velmora {

// A dismissible notice: a click on its body runs its click action (when it has one), a
// click on its close image its close action.
class NotificationView : public QWidget {
public:
    explicit NotificationView(QWidget* parent = nullptr);

    std::function<void()> onClickAction;
    std::function<void()> onCloseAction;
    std::string title, message;
    void render();
    void onViewClicked();
    void onCloseButtonClicked();

    NSLabel* titleLabel() const { return titleLabel_; }
    ImageView* closeImageView() const { return closeImageView_; }
    QWidget* containerView() const { return containerView_; }

private:
    QWidget* containerView_;
    NSLabel* titleLabel_;
    NSLabel* messageLabel_;
    ImageView* closeImageView_;
};

} // namespace velmora
