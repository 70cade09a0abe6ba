#pragma once

#include "Common/Views/Labels/NSLabel.h"
#include "UI/Screens/2FA/Logic/CountdownTimer.h"

#include <QWidget>

namespace velmora {

// The wait before another SMS: "SF Pro Text Regular" 11, white at 60 %, centred.
class CountdownTimerView : public QWidget {
public:
    explicit CountdownTimerView(CountdownTimer& timer, QWidget* parent = nullptr);
    NSLabel* titleLabel() const { return titleLabel_; }

private:
    NSLabel* titleLabel_;
};

} // namespace velmora
