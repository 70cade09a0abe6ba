/*
 * Keeps a name, a size and an opacity, and rebuilds the label's pixmap from all three in redraw
 * whenever a setter is called.
 */
#include "UI/Screens/Main/ImageView.h"

#include "Common/Views/Support/ImageStore.h"

#include <QPainter>

namespace velmora {

ImageView::ImageView(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAlignment(Qt::AlignCenter);
}

ImageView::ImageView(const QString& name, QSize size, QWidget* parent) : ImageView(parent) { setImage(name, size); }

void ImageView::setImage(const QString& name, QSize size) {
    name_ = name;
    // Without a size the image's natural one is used; if that is empty too, the widget keeps its
    // former size and shows nothing.
    size_ = size.isEmpty() ? ImageStore::naturalSize(name) : size;
    if (!size_.isEmpty()) setFixedSize(size_);
    redraw();
}

void ImageView::setAlphaValue(double alpha) {
    alpha_ = alpha;
    redraw();
}

void ImageView::redraw() {
    if (name_.isEmpty() || size_.isEmpty()) {
        setPixmap(QPixmap());
        return;
    }
    QPixmap image = ImageStore::pixmap(name_, size_, 2.0);
    if (alpha_ < 1.0 && !image.isNull()) {
        QPixmap faded(image.size());
        // Set before painting, so that the image drawn at 0, 0 fills the copy: 24 pixels at ratio
        // 2 are 12 units.
        faded.setDevicePixelRatio(image.devicePixelRatio());
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(alpha_);
        painter.drawPixmap(0, 0, image);
        painter.end();
        image = faded;
    }
    setPixmap(image);
}

} // namespace velmora
