#pragma once

#include <QMargins>
#include <QScrollArea>

namespace velmora {

// A vertically scrolling page: the content sits at the top inside the given margins and
// scrolls when taller than the view. The settings screens use margins 20, 28, 20, 20.
class ScrollableView : public QWidget {
public:
    ScrollableView(QWidget* contentView, QMargins insets, QWidget* parent = nullptr);

    QWidget* contentView() const { return contentView_; }
    QMargins insets() const { return insets_; }
    QScrollArea* scrollView() const { return scrollView_; }

private:
    QWidget* contentView_;
    QMargins insets_;
    QScrollArea* scrollView_;
};

} // namespace velmora
