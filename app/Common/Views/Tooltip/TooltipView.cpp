/*
 * Draws an outlined error bubble and moves it between its owner and the container it is shown in.
 * show() and dismiss() hand the timing to the presenter, which calls back into fadeOut() and
 * detach(), while attach() does the work of appearing: reparent, set the message, watch the
 * anchor, place, fade in. The stored anchor and message feed place(), which the event filter runs
 * again when the anchor moves or is resized. One opacity effect and one animation serve both fade
 * directions, so a fade can be turned round halfway.
 */
#include "Common/Views/Tooltip/TooltipView.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/QtStyle.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>

namespace velmora {

namespace {
constexpr int kLeading = 16;
constexpr int kTop = 11;
// 5.5 below in the original layout; whole pixels here.
constexpr int kBottom = 6;
constexpr int kOverlap = 4;
} // namespace

TooltipView::TooltipView(QWidget* parent)
    : QWidget(parent), errorMessageView_(new ErrorMessageView), opacity_(new QGraphicsOpacityEffect(this)),
      fade_(new QPropertyAnimation(opacity_, "opacity", this)), home_(parent), presenter_(*this) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLeading, kTop, kLeading, kBottom);
    // The view is created without a parent; adding it to this widget's layout makes it a child, so
    // Qt deletes it with the bubble.
    layout->addWidget(errorMessageView_);
    opacity_->setOpacity(0);
    setGraphicsEffect(opacity_);
    fade_->setDuration(static_cast<int>(TooltipPresenter::fadeDuration * 1000));
    // Fully shown, the bubble is drawn directly, without the effect's offscreen pass.
    connect(fade_, &QPropertyAnimation::finished, this, [this] { opacity_->setEnabled(opacity_->opacity() < 1.0); });
    setAttribute(Qt::WA_TranslucentBackground);
    QWidget::hide();
}

TooltipView::~TooltipView() {
    if (anchor_) {
        anchor_->removeEventFilter(this);
    }
}

QPainterPath TooltipView::bodyPath(QSizeF size) {
    QPainterPath body;
    // The insets leave room for the 2 point stroke. At 200 by 40 the rectangle runs from (2, 9) to
    // (198, 38), and its stroke reaches 1 point further out, still inside the widget.
    body.addRoundedRect(QRectF(2, 9, size.width() - 4, size.height() - 11), 2, 2);
    return body;
}

QPainterPath TooltipView::arrowPath() {
    QPainterPath arrow;
    // The path stays open so that stroking it draws the two slopes and no line across the base.
    // paintEvent closes a copy for the fill.
    arrow.moveTo(11, 9);
    arrow.lineTo(arrowPosition, 2);
    arrow.lineTo(25, 9);
    return arrow;
}

void TooltipView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen stroke(QtStyle::color(palette::errorStroke), lineWidth);
    QBrush fill(QtStyle::color(palette::errorFill));
    QPainterPath body = bodyPath(size());
    QPainterPath arrow = arrowPath();
    // Stroke both, then fill both: the arrow's fill covers the body's stroke across the
    // arrow's base and the body's fill the inner half of its own stroke, so the two read
    // as one outlined shape.
    painter.strokePath(body, stroke);
    painter.strokePath(arrow, stroke);
    QPainterPath arrowArea = arrow;
    arrowArea.closeSubpath();
    painter.fillPath(arrowArea, fill);
    painter.fillPath(body, fill);
}

int TooltipView::heightForWidth(int width) const {
    int inner = width - 2 * kLeading;
    QWidget* label = errorMessageView_->messageLabel();
    // The 20 is the 12 + 8 that place() adds beside the text, so the label is measured at the
    // width it really gets. A width of 150 gives 150 - 32 - 20 = 98.
    int labelWidth = std::max(1, inner - 20);
    int labelHeight = label->hasHeightForWidth() ? label->heightForWidth(labelWidth) : label->sizeHint().height();
    return std::max(labelHeight, 14) + kTop + kBottom;
}

void TooltipView::show(const std::optional<std::string>& message, QWidget* container, QWidget* anchor) {
    // The presenter may run the closure later, when a dismissal is still under way, so both
    // widgets are held weakly and the show is dropped if either has been destroyed by then.
    QPointer<QWidget> target(container);
    QPointer<QWidget> anchorView(anchor);
    presenter_.show([this, message, target, anchorView] {
        if (target && anchorView) {
            attach(message, target, anchorView);
        }
    });
}

void TooltipView::dismiss() { presenter_.dismiss(); }

void TooltipView::attach(const std::optional<std::string>& message, QWidget* container, QWidget* anchor) {
    // The filter must leave the old anchor before anchor_ is overwritten, or that anchor would go
    // on sending its events here.
    if (anchor_) {
        anchor_->removeEventFilter(this);
    }
    QWidget::hide();
    setParent(container);
    errorMessageView_->setMessage(message);
    message_ = message.value_or("");
    anchor_ = anchor;
    anchor->installEventFilter(this);
    // Each show starts from transparent, even when the bubble was already visible with another
    // message.
    opacity_->setOpacity(0);
    place();
    QWidget::show();
    raise();
    fadeTo(1);
}

void TooltipView::place() {
    if (!anchor_ || !parentWidget()) {
        return;
    }
    QPoint origin = anchor_->mapTo(parentWidget(), QPoint(0, anchor_->height()));
    // As wide as the message needs on one line, never wider than the anchor.
    QFontMetrics metrics(QtStyle::font(Font::appFont(AppFont::sfProTextRegular, 10)));
    // The advance plus 1 spare pixel is exactly the label width heightForWidth() works out from
    // this total, so a message that fits under the anchor's width stays on one line.
    int natural = metrics.horizontalAdvance(QString::fromStdString(message_)) + 1 + 12 + 8 + 2 * kLeading;
    int width = std::min(anchor_->width(), natural);
    setGeometry(origin.x(), origin.y() - kOverlap, width, heightForWidth(width));
}

bool TooltipView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == anchor_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        place();
    }
    // The event is passed on, so watching the anchor never swallows its moves or resizes.
    return QWidget::eventFilter(watched, event);
}

void TooltipView::fadeTo(qreal opacity) {
    fade_->stop();
    // The effect is off after a completed fade-in and has to be on again for a fade to be seen.
    // Starting from the current opacity avoids a jump when a fade is interrupted.
    opacity_->setEnabled(true);
    fade_->setStartValue(opacity_->opacity());
    fade_->setEndValue(opacity);
    fade_->start();
}

void TooltipView::fadeOut() { fadeTo(0); }

void TooltipView::detach() {
    fade_->stop();
    if (anchor_) {
        anchor_->removeEventFilter(this);
        anchor_ = nullptr;
    }
    QWidget::hide();
    // Reparenting comes after hiding and gives the bubble back to its owner, so it no longer
    // shares the container's lifetime.
    setParent(home_);
}

} // namespace velmora
