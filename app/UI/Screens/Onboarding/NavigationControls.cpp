/*
 * Builds a pair of flat icon buttons, back and forward, and turns their clicks into calls to two
 * replaceable callbacks. Each button's icon comes from the image store when the named image exists
 * there, and is otherwise painted on the spot. The widget keeps no navigation state: whoever owns
 * it enables or disables the buttons and assigns the callbacks.
 */
#include "UI/Screens/Onboarding/NavigationControls.h"

#include "Common/Views/Support/ImageStore.h"

#include <QIcon>
#include <QPainter>

namespace velmora {

namespace {
// A chevron drawn in place when the image is not installed.
QPixmap drawChevron(bool back, int alpha) {
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, alpha), 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPolygonF line = back ? QPolygonF({QPointF(22, 9), QPointF(13, 18), QPointF(22, 27)})
                          : QPolygonF({QPointF(14, 9), QPointF(23, 18), QPointF(14, 27)});
    painter.drawPolyline(line);
    painter.end();
    // Set only after painting, so the points above are raw pixels on the 36 by 36 canvas; at ratio
    // 2 it shows as 18 by 18, the icon size.
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}

// The catalogue's image when installed, else a drawn chevron; dimmed while disabled.
QIcon chevron(bool back) {
    QIcon icon;
    const char* name = back ? "GoBackImage" : "GoForwardImage";
    if (ImageStore::exists(name)) {
        icon.addPixmap(ImageStore::pixmap(name, QSize(18, 18), 2), QIcon::Normal);
        return icon;
    }
    icon.addPixmap(drawChevron(back, 220), QIcon::Normal);
    icon.addPixmap(drawChevron(back, 70), QIcon::Disabled);
    return icon;
}

QPushButton* makeButton(bool back, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(chevron(back));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(18, 18);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet("QPushButton { border: none; background: transparent; } "
                          "QPushButton:disabled { opacity: 0.3; }");
    return button;
}
} // namespace

NavigationControls::NavigationControls(QWidget* parent)
    : QWidget(parent), backButton_(makeButton(true, this)), forwardButton_(makeButton(false, this)) {
    // Two 18-wide buttons with a gap of 4: 18 + 4 + 18 = 40, so the second starts at 22.
    setFixedSize(40, 18);
    backButton_->move(0, 0);
    forwardButton_->move(22, 0);
    connect(backButton_, &QPushButton::clicked, this, [this] {
        // Read at click time, so the callback may be assigned or replaced after construction;
        // calling an empty std::function would throw.
        if (onGoBack) onGoBack();
    });
    connect(forwardButton_, &QPushButton::clicked, this, [this] {
        if (onGoForward) onGoForward();
    });
}

} // namespace velmora
