#include "Common/Views/Buttons/SubmitButton.h"

#include "Common/Views/Support/ImageStore.h"

#include <QEvent>
#include <QPainter>

namespace velmora {

SubmitButton::SubmitButton(QWidget* parent)
    : QAbstractButton(parent), progressIndicator_(std::make_unique<ProgressIndicator>(Qt::white)) {
    setCursor(Qt::ArrowCursor);
}

QString SubmitButton::imageName() const {
    return isEnabled() ? QStringLiteral("SubmitButtonActiveImage") : QStringLiteral("SubmitButtonInactiveImage");
}

void SubmitButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(0, 0, ImageStore::pixmap(imageName(), QSize(16, 16)));
}

void SubmitButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

} // namespace velmora
