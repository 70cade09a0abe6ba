#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QPushButton>
#include <QWidget>
#include <functional>

namespace velmora {

// One two-factor method in the preferences' account tab: its name and state, and the button
// that turns it on or off (onButtonPresed, set by the account tab).
class Account2FAToggleMethodView : public QWidget {
public:
    explicit Account2FAToggleMethodView(QWidget* parent = nullptr);

    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* subtitleLabel() const { return subtitleLabel_; }
    QPushButton* button() const { return button_; }
    std::function<void()> onButtonPresed;

    void buttonPressed() {
        if (onButtonPresed) onButtonPresed();
    }

private:
    NSLabel* titleLabel_;
    NSLabel* subtitleLabel_;
    QPushButton* button_;
};

} // namespace velmora
