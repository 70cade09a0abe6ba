/*
 * Draws one picker row from two labels and a hover flag. The row takes no clicks itself: the
 * labels let the mouse through and QWidget ignores presses, so a click reaches the list that holds
 * the row. Entering and leaving flip the flag and ask for a repaint.
 */
#include "Common/Views/Picker/ListItemView.h"

#include "Common/Logic/MakeAttributedText.h"
#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"

#include <QPainter>

namespace velmora {

ListItemView::ListItemView(QWidget* parent) : QWidget(parent), titleLabel_(new NSLabel), subtitleLabel_(new NSLabel) {
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* stack = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the labels off the separator line that paintEvent() draws.
    stack->setContentsMargins(10, 0, 10, 1);
    stack->setSpacing(4);
    for (auto* label : {titleLabel_, subtitleLabel_}) {
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        // Lets the mouse pass to the row, since NSLabel has a release handler of its own.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setWordWrap(false);
    }
    stack->addWidget(titleLabel_);
    stack->addWidget(subtitleLabel_);
    stack->addStretch(1);
}

void ListItemView::configure(const std::string& title, const std::string& subtitle) {
    Font font = Font::appFont(AppFont::sfProTextRegular, 13);
    titleLabel_->setAttributedStringValue(
        makeAttributedText(Color::white(), font, TextAlignment::left, std::nullopt, LineBreakMode::truncatingTail, title));
    subtitleLabel_->setAttributedStringValue(makeAttributedText(palette::faintText, font, TextAlignment::left,
                                                                std::nullopt, LineBreakMode::wordWrapping, subtitle));
}

void ListItemView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    onHover_ = true;
    update();
}

void ListItemView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    onHover_ = false;
    update();
}

void ListItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The hover colour goes down first, so the separator is drawn over it. Without hover the rest
    // of the row is left unpainted, and the list's selection colour shows through.
    if (onHover_) {
        painter.fillRect(rect(), QtStyle::color(palette::listHover));
    }
    // The row separator along the bottom.
    painter.fillRect(QRect(0, height() - 1, width(), 1), QtStyle::color(palette::listBackground));
}

} // namespace velmora
