#pragma once

#include <QWidget>

namespace velmora {

// A row view of the gateway list. The list draws rows from one configured view per kind,
// so a row view exists only while a row is drawn or clicked; the list forwards the
// hover and the clicks it receives.
class MainListCell : public QWidget {
public:
    explicit MainListCell(QWidget* parent = nullptr) : QWidget(parent) {}

    virtual void setHovered(bool) {}
    // A click at a point of the row (row coordinates); true when the row reacted.
    virtual bool click(QPoint) { return false; }
};

} // namespace velmora
