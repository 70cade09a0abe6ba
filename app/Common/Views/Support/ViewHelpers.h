#pragma once

#include "Common/Logic/Color.h"
#include "Common/Views/Support/QtStyle.h"

#include <QBoxLayout>
#include <QImage>
#include <QPalette>
#include <QWidget>

namespace velmora {

// Small helpers the windows share.
class ViewHelpers {
public:
    // A copy of the image in which every opaque pixel takes the colour (source-atop);
    // transparent pixels stay transparent and the source is unchanged.
    static QImage tinted(const QImage& image, const QColor& color);

    // A new view of the class whose background is the colour.
    template <typename View = QWidget>
    static View* makeColoredView(const Color& color, QWidget* parent = nullptr) {
        auto* view = new View(parent);
        setBackground(view, color);
        return view;
    }
    static void setBackground(QWidget* view, const Color& color);

    // Draws the view above its siblings.
    static void bringSubviewToFront(QWidget* parent, QWidget* view);

    // Takes every widget out of the layout and deletes it.
    static void removeAllArrangedSubviews(QBoxLayout* layout);
};

} // namespace velmora
