#pragma once

#include <QWidget>

namespace velmora {

// The root of popover content: paints the popover's frame in the window colour.
class PopoverView : public QWidget {
public:
    explicit PopoverView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora
