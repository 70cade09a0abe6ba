#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QPushButton>
#include <QWidget>
#include <functional>

namespace velmora {

// The Account tab's offer to set two-factor authentication up, shown while no method is on.
class Account2FAEnableView : public QWidget {
public:
    explicit Account2FAEnableView(QWidget* parent = nullptr);

    NSLabel* titleLabel() const { return titleLabel_; }
    QPushButton* button() const { return button_; }
    std::function<void()> onButtonPresed;

    void buttonPressed() {
        if (onButtonPresed) onButtonPresed();
    }

private:
    NSLabel* titleLabel_;
    QPushButton* button_;
};

} // namespace velmora
