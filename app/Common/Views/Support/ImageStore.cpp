/*
 * Loads SVG artwork by name, keeps one parsed renderer per name and rasterises it afresh for each
 * request. Existence, natural size and drawing all go through that cache, which has no lock, so
 * calls must not overlap between threads.
 */
#include "Common/Views/Support/ImageStore.h"

#include "Common/Logic/ImageCatalogue.h"

#include <QPainter>
#include <qdrawutil.h>
#include <QSvgRenderer>

#include <algorithm>
#include <map>
#include <memory>

namespace velmora {

namespace {
// The cache owns the renderer; callers only borrow the pointer. A missing or invalid file is
// stored as null, so a failed name is not tried again while the program runs.
QSvgRenderer* renderer(const QString& name) {
    static std::map<QString, std::unique_ptr<QSvgRenderer>> cache;
    auto found = cache.find(name);
    if (found != cache.end()) {
        return found->second.get();
    }
    std::unique_ptr<QSvgRenderer> loaded;
    if (auto path = ImageCatalogue::path(name.toStdString())) {
        loaded = std::make_unique<QSvgRenderer>(QString::fromStdString(path->string()));
        if (!loaded->isValid()) {
            loaded.reset();
        }
    }
    // Taken before the move, which leaves loaded empty.
    QSvgRenderer* result = loaded.get();
    cache.emplace(name, std::move(loaded));
    return result;
}
} // namespace

bool ImageStore::exists(const QString& name) { return renderer(name) != nullptr; }

QSize ImageStore::naturalSize(const QString& name) {
    QSvgRenderer* svg = renderer(name);
    return svg ? svg->defaultSize() : QSize();
}

QImage ImageStore::image(const QString& name, QSize size, qreal scale) {
    QSvgRenderer* svg = renderer(name);
    if (!svg || size.isEmpty()) {
        return {};
    }
    // Size is in points: 20 by 10 at scale 2 gives 40 by 20 pixels, and the ratio set below makes
    // it draw as 20 by 10 again.
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg->render(&painter);
    painter.end();
    image.setDevicePixelRatio(scale);
    return image;
}

QPixmap ImageStore::pixmap(const QString& name, QSize size, qreal scale) {
    QImage rendered = image(name, size, scale);
    return rendered.isNull() ? QPixmap() : QPixmap::fromImage(rendered);
}

bool ImageStore::drawStretched(QPainter& painter, const QRect& target, const QString& name) {
    QSize natural = naturalSize(name);
    if (natural.isEmpty()) {
        return false;
    }
    QPixmap art = pixmap(name, natural);
    if (art.isNull()) {
        return false;
    }
    // Corners and edges keep their size; the one middle row and column stretch.
    int left = (natural.width() - 1) / 2;
    // Art 21 wide gives 10 and 10 around one middle column; art 20 wide gives 9 and 10.
    int right = natural.width() - 1 - left;
    int top = (natural.height() - 1) / 2;
    int bottom = natural.height() - 1 - top;
    QMargins source(left, top, right, bottom);
    // A target smaller than the two borders shrinks them so they do not overlap: with 21 wide art
    // in a 12 wide target, both sides become 6.
    QMargins drawn(std::min(left, target.width() / 2), std::min(top, target.height() / 2),
                   std::min(right, target.width() / 2), std::min(bottom, target.height() / 2));
    qDrawBorderPixmap(&painter, target, drawn, art, art.rect(), source, QTileRules(Qt::StretchTile));
    return true;
}

} // namespace velmora
