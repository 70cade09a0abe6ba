#include "UI/Screens/Main/PatchBackgroundView.h"

#include "Common/Views/Support/ImageStore.h"

#include <QPainter>

namespace velmora {

PatchBackgroundView::PatchBackgroundView(QString backgroundImage, QWidget* parent)
    : QWidget(parent), backgroundImage_(std::move(backgroundImage)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PatchBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ImageStore::drawStretched(painter, rect(), backgroundImage_);
}

} // namespace velmora
