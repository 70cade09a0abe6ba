#pragma once

#include "Common/Logic/Color.h"

#include <QAbstractButton>

namespace velmora {

// A text-only button: its title centred in "SF Pro Text Regular" 13 in titleColor; the
// paddings widen and heighten its natural size.
class SecondaryButton : public QAbstractButton {
public:
    explicit SecondaryButton(QWidget* parent = nullptr);

    double horizontalPadding = 0;
    double verticalPadding = 0;
    Color titleColor = Color::white(0.8);

    void setTitle(const std::string& title);
    // Redraws the title (after titleColor changed).
    void updateTitle();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // The size of the title alone.
    QSize titleSize() const;
};

} // namespace velmora
