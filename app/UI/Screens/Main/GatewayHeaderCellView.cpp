/*
 * Lays out one styled label in a list cell; the text is set from outside through titleLabel().
 */
#include "UI/Screens/Main/GatewayHeaderCellView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"

#include <QHBoxLayout>

namespace velmora {

GatewayHeaderCellView::GatewayHeaderCellView(QWidget* parent) : MainListCell(parent), titleLabel_(new QLabel) {
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(QtStyle::font(Font::system(11, FontWeight::medium)));
    QPalette palette = titleLabel_->palette();
    // Before :: the compiler looks past variables, so palette::faintText still means the namespace
    // although a local palette exists.
    palette.setColor(QPalette::WindowText, QtStyle::color(palette::faintText));
    titleLabel_->setPalette(palette);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 16, 4);
    layout->addWidget(titleLabel_);
}

} // namespace velmora
