#include "Common/Views/Buttons/ToggleButton.h"

#include "Common/Logic/LabelStyle.h"
#include "Common/Logic/ThemeColors.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace velmora {

ToggleButton::ToggleButton(std::string title, QWidget* parent) : QAbstractButton(parent), customTitle_(std::move(title)) {
    setCursor(Qt::ArrowCursor);
}

void ToggleButton::setOn(bool on) {
    style_ = on ? Style::primary : Style::secondary;
    applyState();
}

QString ToggleButton::imageName() const {
    return style_ == Style::primary ? QStringLiteral("EnableButtonGradient") : QStringLiteral("DisableButtonGradient");
}

void ToggleButton::applyState() {
    applied_ = true;
    update();
}

QSize ToggleButton::sizeHint() const {
    QFontMetrics metrics(QtStyle::font(Font::system(13)));
    return {std::max(metrics.horizontalAdvance(QString::fromStdString(customTitle_)) + 24, 60), 24};
}

void ToggleButton::paintEvent(QPaintEvent*) {
    // Nothing shows until the state is first applied.
    if (!applied_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A button that cannot be used says so.
    if (!isEnabled()) painter.setOpacity(0.45);
    if (isOn()) {
        ImageStore::drawStretched(painter, rect(), imageName());
    } else {
        // The theme's outlined button: the dark windows' secondary action.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(QtStyle::color(ThemeColors::buttonBorder), 1));
        painter.setBrush(QtStyle::color(isDown() ? ThemeColors::buttonPressedFill : ThemeColors::buttonFill));
        painter.drawRoundedRect(frame, 5, 5);
    }
    TextAttributes attributes = applyLabelStyle(LabelStyle(Font::system(13),
                                                           isOn() ? Color::white() : ThemeColors::buttonTitle,
                                                           TextAlignment::center));
    painter.setFont(QtStyle::font(*attributes.font));
    painter.setPen(QtStyle::color(*attributes.foreground));
    painter.drawText(rect(), Qt::AlignCenter, QString::fromStdString(customTitle_));
}

} // namespace velmora
