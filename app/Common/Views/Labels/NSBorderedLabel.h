#pragma once

#include "Common/Views/Labels/NSLabel.h"

namespace velmora {

// A label inside a thin rounded frame, its text inset 5 points left and right and 3 top
// and bottom.
class NSBorderedLabel : public NSLabel {
public:
    explicit NSBorderedLabel(QWidget* parent = nullptr);

    static constexpr int horizontalInset = 5;
    static constexpr int verticalInset = 3;

protected:
    void setupLabel() override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora
