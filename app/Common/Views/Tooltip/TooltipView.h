#pragma once

#include "Common/Logic/TooltipPresenter.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"

#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>

class QGraphicsOpacityEffect;

namespace velmora {

// The pale red error bubble with an upward arrow that hangs under an input. It is shown
// in a container view under its anchor (overlapping the anchor by 4 points, never wider
// than it) and fades in and out in 0.2 s. Make it with its input as parent: it returns
// there, hidden, whenever it is detached.
class TooltipView : public QWidget, private TooltipPresenter::Host {
public:
    explicit TooltipView(QWidget* parent = nullptr);
    ~TooltipView() override;

    void show(const std::optional<std::string>& message, QWidget* container, QWidget* anchor);
    void dismiss();

    bool dismissIsInProgress() const { return presenter_.dismissIsInProgress(); }
    TooltipPresenter::State state() const { return presenter_.state(); }
    ErrorMessageView* errorMessageView() const { return errorMessageView_; }

    // The outline, in the view's y-down coordinates.
    static QPainterPath bodyPath(QSizeF size);
    static QPainterPath arrowPath();
    static constexpr qreal arrowPosition = 18;
    static constexpr qreal lineWidth = 2;

    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fadeOut() override;
    void detach() override;
    void attach(const std::optional<std::string>& message, QWidget* container, QWidget* anchor);
    void place();
    void fadeTo(qreal opacity);

    ErrorMessageView* errorMessageView_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* fade_;
    QPointer<QWidget> anchor_;
    std::string message_;
    // The owner it returns to when detached (its input), so it is never left without one.
    QPointer<QWidget> home_;
    TooltipPresenter presenter_;
};

} // namespace velmora
