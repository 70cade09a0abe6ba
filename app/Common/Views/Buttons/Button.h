#pragma once

#include <QPushButton>

namespace velmora {

// A plain button that shows its cursor (the arrow) over its whole bounds.
class Button : public QPushButton {
public:
    explicit Button(QWidget* parent = nullptr);

    Qt::CursorShape buttonCursor() const { return cursor_; }

private:
    Qt::CursorShape cursor_ = Qt::ArrowCursor;
};

} // namespace velmora
