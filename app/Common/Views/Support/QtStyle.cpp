/*
 * Converts the program's colours, fonts and alignments to Qt's types. Font lookups check the
 * installed families first, and installSystemFamily changes the application font that font()
 * starts from.
 */
#include "Common/Views/Support/QtStyle.h"

#include "Common/Logic/FontFaces.h"

#include <QApplication>
#include <algorithm>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>

namespace velmora {

QColor QtStyle::color(const Color& color) { return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue), static_cast<float>(color.alpha)); }

namespace {
// Listing the families is costly, so the first answer for a name is kept; a family added after
// that is not noticed.
bool isInstalled(const QString& family) {
    static QHash<QString, bool> known;
    auto found = known.find(family);
    if (found != known.end()) {
        return *found;
    }
    bool installed = QFontDatabase::families().contains(family, Qt::CaseInsensitive);
    known.insert(family, installed);
    return installed;
}
} // namespace

QFont QtStyle::font(const Font& font) {
    FontFace face = fontFace(font);
    // Starting from the application's font means its family stays in place when the wanted one is
    // not installed.
    QFont result = QApplication::font();
    QString family = QString::fromStdString(face.family);
    if (!isInstalled(family) && family == QLatin1String("Inter Display")) {
        family = QStringLiteral("Inter");
    }
    if (isInstalled(family)) {
        result.setFamilies({family});
    }
    // Rounds to the nearest pixel, 12.5 to 13 and 12.4 to 12, and keeps at least 1 because Qt
    // rejects a pixel size of zero or less.
    result.setPixelSize(std::max(1, static_cast<int>(font.size + 0.5)));
    result.setWeight(static_cast<QFont::Weight>(face.weight));
    return result;
}

void QtStyle::installSystemFamily() {
    QString family = QString::fromStdString(fontFace(Font::system(13)).family);
    // The application check comes first, as the font database needs a running QGuiApplication.
    if (!QGuiApplication::instance() || !isInstalled(family)) return;
    QFont defaults = QGuiApplication::font();
    defaults.setFamilies({family});
    QGuiApplication::setFont(defaults);
}

Qt::Alignment QtStyle::alignment(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::center: return Qt::AlignHCenter;
    case TextAlignment::right: return Qt::AlignRight;
    case TextAlignment::justified: return Qt::AlignJustify;
    case TextAlignment::left:
    case TextAlignment::natural: return Qt::AlignLeft;
    }
    return Qt::AlignLeft;
}

} // namespace velmora
