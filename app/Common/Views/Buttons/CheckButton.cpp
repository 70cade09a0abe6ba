#include "Common/Views/Buttons/CheckButton.h"

#include "Common/Views/Support/ImageStore.h"

#include <QPainter>

namespace velmora {

CheckButton::CheckButton(QWidget* parent) : SecondaryButton(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

void CheckButton::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, ImageStore::pixmap(QStringLiteral("CheckButtonBackground"), QSize(120, 28)));
    }
    SecondaryButton::paintEvent(event);
}

} // namespace velmora
