/*
 * Paints a sign-in button entirely by hand. configure() stores the pictures, colour and alignment
 * and puts the title in the base class's text; paintEvent() then draws background, icon, arrow and
 * title in that order, later ones on top. titleColor and titleAlignment are public, and a direct
 * change to them shows only at the next repaint.
 */
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"

#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"

#include <QPainter>

namespace velmora {

LoginMethodButton::LoginMethodButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::ArrowCursor); }

QString LoginMethodButton::arrowImageName(ArrowStyle style) {
    switch (style) {
    case ArrowStyle::dark: return QStringLiteral("DarkArrowImage");
    case ArrowStyle::light: return QStringLiteral("LightArrowImage");
    case ArrowStyle::none: return {};
    }
    return {};
}

void LoginMethodButton::configure(const QPixmap& backgroundImage, const QPixmap& icon, const std::string& title,
                                  const Color& color, TextAlignment alignment, ArrowStyle arrowStyle) {
    background_ = backgroundImage;
    icon_ = icon;
    QString arrowName = arrowImageName(arrowStyle);
    // An empty name stands for no arrow; the null pixmap it leaves makes paintEvent() skip the
    // arrow.
    arrow_ = arrowName.isEmpty() ? QPixmap() : ImageStore::pixmap(arrowName, QSize(18, 18));
    titleColor = color;
    titleAlignment = alignment;
    setText(QString::fromStdString(title));
    update();
}

void LoginMethodButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!background_.isNull()) {
        painter.drawPixmap(QRect(0, 0, 222, 28), background_);
    }
    if (!icon_.isNull()) {
        painter.drawPixmap(QRect(8, 6, 16, 16), icon_);
    }
    if (!arrow_.isNull()) {
        painter.drawPixmap(QRect(width() - 5 - 18, 5, 18, 18), arrow_);
    }
    painter.setFont(QtStyle::font(Font::system(13)));
    QColor color = QtStyle::color(titleColor);
    if (isDown()) {
        color.setAlphaF(color.alphaF() * 0.7f);
    }
    painter.setPen(color);
    if (titleAlignment == TextAlignment::center) {
        // Centred on the button, unless a long title would run under the icon: then centred
        // in the room right of it, and shortened only if even that is too narrow.
        QRect area = rect();
        // Measured after setFont(), so the widths are those of the font the title is drawn in.
        const QFontMetrics metrics = painter.fontMetrics();
        if (!icon_.isNull()) {
            const int iconEnd = 8 + 16 + 4;
            // At 222 wide with an icon, a 150-point title would start at 36, past 28, and is
            // centred on the whole button. A 180-point one would start at 21, so it gets the 192
            // points from 28 on and still fits unshortened.
            if ((width() - metrics.horizontalAdvance(text())) / 2 < iconEnd) area.adjust(iconEnd, 0, -2, 0);
        }
        painter.drawText(area, Qt::AlignCenter, metrics.elidedText(text(), Qt::ElideRight, area.width()));
    } else {
        painter.drawText(rect().adjusted(titleIndent, 0, 0, 0), QtStyle::alignment(titleAlignment) | Qt::AlignVCenter,
                         text());
    }
}

} // namespace velmora
