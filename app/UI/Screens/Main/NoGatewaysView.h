#pragma once

#include "Common/Views/Buttons/CheckButton.h"
#include "UI/Screens/Main/MainListCell.h"

#include <QLabel>

#include <functional>

namespace velmora {

// The list without gateways: a title, a description and "check again", which retries.
class NoGatewaysView : public MainListCell {
public:
    explicit NoGatewaysView(QWidget* parent = nullptr);

    std::function<void()> onCheckGateways;
    void checkGateways();
    bool click(QPoint point) override;

    QLabel* title() const { return title_; }
    QLabel* descriptionText() const { return descriptionText_; }
    CheckButton* checkGatewaysButton() const { return checkGatewaysButton_; }

private:
    QLabel* title_;
    QLabel* descriptionText_;
    CheckButton* checkGatewaysButton_;
};

} // namespace velmora
