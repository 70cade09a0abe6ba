#include "Common/Views/Buttons/SecondaryButton.h"

#include "Common/Views/Support/QtStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace velmora {

SecondaryButton::SecondaryButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 13)));
    setCursor(Qt::ArrowCursor);
}

void SecondaryButton::setTitle(const std::string& title) {
    setText(QString::fromStdString(title));
    updateTitle();
}

void SecondaryButton::updateTitle() {
    updateGeometry();
    update();
}

QSize SecondaryButton::titleSize() const {
    QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 4};
}

QSize SecondaryButton::sizeHint() const {
    QSize base = titleSize();
    return {base.width() + static_cast<int>(horizontalPadding), base.height() + static_cast<int>(verticalPadding)};
}

void SecondaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    QColor color = QtStyle::color(titleColor);
    if (isDown()) {
        color.setAlphaF(color.alphaF() * 0.6f);
    }
    painter.setPen(color);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text());
}

} // namespace velmora
