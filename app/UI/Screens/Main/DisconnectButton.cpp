/*
 * Draws a fixed 22 by 22 button from two images: paintEvent paints one, and the child view, kept
 * at the full size, lies over it.
 */
#include "UI/Screens/Main/DisconnectButton.h"

#include "Common/Views/Support/ImageStore.h"

#include <QPainter>

namespace velmora {

DisconnectButton::DisconnectButton(QWidget* parent)
    : SecondaryButton(parent), imageView_(new ImageView(QStringLiteral("DisconnectButtonImage"), QSize(22, 22), this)) {
    // Lets clicks through to the button beneath.
    imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
}

void DisconnectButton::resizeEvent(QResizeEvent*) { imageView_->setGeometry(rect()); }

void DisconnectButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), ImageStore::pixmap(QStringLiteral("DisconnectImage"), size(), 2.0));
}

} // namespace velmora
