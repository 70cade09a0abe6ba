#include "Common/Views/Support/ViewHelpers.h"

#include <QLayoutItem>
#include <QPainter>

namespace velmora {

QImage ViewHelpers::tinted(const QImage& image, const QColor& color) {
    QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&copy);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(QRect(QPoint(0, 0), copy.size()), color);
    painter.end();
    return copy;
}

void ViewHelpers::setBackground(QWidget* view, const Color& color) {
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, QtStyle::color(color));
    view->setPalette(palette);
}

void ViewHelpers::bringSubviewToFront(QWidget* parent, QWidget* view) {
    if (view && view->parentWidget() == parent) {
        view->raise();
    }
}

void ViewHelpers::removeAllArrangedSubviews(QBoxLayout* layout) {
    if (!layout) {
        return;
    }
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once; deleted once control returns to the event loop, so
            // a button may empty the stack it sits in.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace velmora
