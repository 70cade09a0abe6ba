#pragma once

#include "Common/Logic/Color.h"
#include "Common/Logic/Font.h"
#include "Common/Logic/TextAttributes.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace velmora {

// Our plain style values as Qt ones.
class QtStyle {
public:
    static QColor color(const Color& color);
    // The installed face for a font (FontFaces), sized in pixels as the screens' points
    // were; a face that is not installed falls back to the default UI font at that size.
    static QFont font(const Font& font);
    // The system font's family becomes the application's default, for text no view styles.
    static void installSystemFamily();
    static Qt::Alignment alignment(TextAlignment alignment);
    static QString text(const std::string& text) { return QString::fromStdString(text); }
};

} // namespace velmora
