#pragma once

#include "Common/Views/Buttons/RoundedCTAButton.h"
#include "Common/Views/Labels/NSLabel.h"

#include <QWidget>
#include <functional>

namespace velmora {

// One method row of the choose-method screen: title and subtitle on the left, the enable
// button on the right.
class TwoFactorMethodView : public QWidget {
public:
    explicit TwoFactorMethodView(QWidget* parent = nullptr);

    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* subtitleLabel() const { return subtitleLabel_; }
    RoundedCTAButton* button() const { return button_; }
    std::function<void()> onButtonPressed;

    void configure(const std::string& title, const std::string& subtitle, const std::string& buttonTitle);

private:
    NSLabel* titleLabel_;
    NSLabel* subtitleLabel_;
    RoundedCTAButton* button_;
};

} // namespace velmora
