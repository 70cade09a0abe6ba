/*
 * Stateless helpers that give the two-factor screens the same labels, link buttons, headline
 * position and background. Widgets made without a parent belong to the caller until a layout or a
 * parent takes them.
 */
#include "UI/Screens/2FA/TwoFactorViews.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"
#include "Common/Views/Support/ViewHelpers.h"

namespace velmora {

NSLabel* TwoFactorViews::makeLabel(const std::string& text, const Font& font, const Color& color, Qt::Alignment alignment,
                                   QWidget* parent) {
    auto* label = new NSLabel(parent);
    label->setStringValue(text);
    label->setLabelFont(QtStyle::font(font));
    label->setTextColor(QtStyle::color(color));
    label->setLabelAlignment(alignment);
    label->setWordWrap(true);
    return label;
}

QPushButton* TwoFactorViews::makeLinkButton(const std::string& title, int width, int height, QWidget* parent, const Font& font) {
    auto* button = new QPushButton(QtStyle::text(title), parent);
    button->setFlat(true);
    button->setFixedSize(width, height);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(QtStyle::font(font));
    const QColor blue = QtStyle::color(palette::accentBlue);
    // The disabled colour is the same blue at alpha 110 of 255. It needs HexArgb, because the
    // plain name() leaves the alpha out.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 0; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(blue.name(), QColor(blue.red(), blue.green(), blue.blue(), 110).name(QColor::HexArgb)));
    return button;
}

void TwoFactorViews::placeHeadlines(QWidget* headlines, int screenWidth) {
    // On a 500 wide screen the headlines get 420, which leaves 40 on either side.
    const int width = screenWidth - 80;
    int height = headlines->hasHeightForWidth() ? headlines->heightForWidth(width) : -1;
    // A widget whose height does not depend on its width, or that gives no usable height, falls
    // back to its minimum size hint.
    if (height <= 0) height = headlines->minimumSizeHint().height();
    headlines->setGeometry(40, 42, width, height);
}

void TwoFactorViews::paintBackground(QWidget* screen) { ViewHelpers::setBackground(screen, palette::windowBackground); }

} // namespace velmora
