#pragma once

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace velmora {

// The toolkit's artwork by name (ImageCatalogue): SVG files rendered at the size asked
// for. An unknown or unreadable image gives a null pixmap, never a crash.
class ImageStore {
public:
    static bool exists(const QString& name);
    // The image's own size in points.
    static QSize naturalSize(const QString& name);
    static QImage image(const QString& name, QSize size, qreal scale = 1.0);
    static QPixmap pixmap(const QString& name, QSize size, qreal scale = 1.0);
    static QPixmap pixmap(const QString& name) { return pixmap(name, naturalSize(name)); }
    // Draws the image into the rectangle stretched from its centre point: corners and
    // edges keep their size, only the middle line and column are repeated. False when
    // the image does not exist.
    static bool drawStretched(QPainter& painter, const QRect& target, const QString& name);
};

} // namespace velmora
