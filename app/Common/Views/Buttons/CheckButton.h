#pragma once

#include "Common/Views/Buttons/SecondaryButton.h"

namespace velmora {

// A secondary button over the "CheckButtonBackground" image (120 by 28).
class CheckButton : public SecondaryButton {
public:
    explicit CheckButton(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {120, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora
