/*
 * Supplies the shared look of the onboarding screens: text labels in a few fixed styles, and the
 * pictures for login method buttons. The title, caption and link styles all go through one label
 * builder and differ in font, colour and wrapping. Pictures come from the image store when it has
 * the name; a missing background is painted instead, a missing icon is left empty.
 */
#include "UI/Screens/Onboarding/OnboardingStyle.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Labels/NSLabel.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/QtStyle.h"

#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include <map>

namespace velmora {

NSLabel* OnboardingStyle::label(const std::string& text, const Font& font, const Color& color, Qt::Alignment alignment,
                                QWidget* parent) {
    auto* view = new NSLabel(parent);
    view->setLabelFont(QtStyle::font(font));
    view->setTextColor(QtStyle::color(color));
    view->setLabelAlignment(alignment);
    view->setWordWrap(true);
    view->setStringValue(text);
    return view;
}

NSLabel* OnboardingStyle::title(const std::string& text, QWidget* parent) {
    return label(text, Font::system(20, FontWeight::semibold), Color::white(), Qt::AlignHCenter, parent);
}

NSLabel* OnboardingStyle::caption(const std::string& text, QWidget* parent) {
    return label(text, Font::system(13), palette::captionText, Qt::AlignHCenter, parent);
}

NSLabel* OnboardingStyle::link(const std::string& text, QWidget* parent) {
    auto* view = label(text, Font::appFont(AppFont::sfProTextLight, 11), palette::accentBlue, Qt::AlignHCenter, parent);
    // Undoes the wrapping that label() turns on, so a link stays on one line.
    view->setWordWrap(false);
    view->setCustomCursor(Qt::PointingHandCursor);
    return view;
}

QPixmap OnboardingStyle::methodBackground(const std::optional<std::string>& name, QSize size) {
    if (name && ImageStore::exists(QString::fromStdString(*name))) {
        return ImageStore::pixmap(QString::fromStdString(*name), size, imageScale());
    }
    // Built on the first call that gets this far, then reused.
    static const std::map<std::string, QColor> fills{
        {"GoogleButtonBackground", QColor(255, 255, 255)},   {"PrimaryButtonGradient", QColor(69, 134, 255)},
        {"EntraIDButtonBackground", QColor(0, 103, 184)},     {"OktaButtonBackground", QColor(0, 41, 170)},
        {"JumpCloudButtonBackground", QColor(16, 134, 120)},
    };
    // A faint white, alpha 30 of 255, stays in use when there is no name or the table does not
    // list it.
    QColor fill(255, 255, 255, 30);
    if (name) {
        if (auto found = fills.find(*name); found != fills.end()) fill = found->second;
    }
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 6, 6);
    return pixmap;
}

qreal OnboardingStyle::imageScale() {
    // Rounds up to a whole scale: 1.25 gives 2. Without an application object it is 1.
    return std::max<qreal>(1, std::ceil(qGuiApp ? qGuiApp->devicePixelRatio() : 1));
}

QPixmap OnboardingStyle::methodIcon(const std::optional<std::string>& name) {
    if (name && ImageStore::exists(QString::fromStdString(*name))) {
        // Asks for at least double scale, so a 16 by 16 icon is requested at 2 even where
        // imageScale() gives 1.
        return ImageStore::pixmap(QString::fromStdString(*name), QSize(16, 16), std::max<qreal>(2, imageScale()));
    }
    // A null pixmap, which callers can detect with isNull().
    return {};
}

} // namespace velmora
