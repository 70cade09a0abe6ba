#pragma once

#include "Common/Views/Labels/NSLabel.h"

#include <QHBoxLayout>
#include <QWidget>

namespace velmora {

// A row of the list picker: the title and, beside it, the faint subtitle; darker while
// the mouse is over it.
class ListItemView : public QWidget {
public:
    explicit ListItemView(QWidget* parent = nullptr);

    void configure(const std::string& title, const std::string& subtitle);
    bool onHover() const { return onHover_; }
    NSLabel* titleLabel() const { return titleLabel_; }
    NSLabel* subtitleLabel() const { return subtitleLabel_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    NSLabel* titleLabel_;
    NSLabel* subtitleLabel_;
    bool onHover_ = false;
};

} // namespace velmora
