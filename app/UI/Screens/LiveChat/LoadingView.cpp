#include "UI/Screens/LiveChat/LoadingView.h"

#include "Common/Views/Containers/ProgressIndicator.h"
#include "Common/Views/Support/ViewHelpers.h"

namespace velmora {

namespace {
constexpr Color coverColor = Color::rgb255(211, 211, 211);
constexpr Color failureColor = Color::rgb255(255, 59, 48);
constexpr int spinnerSide = 32;
} // namespace

LoadingView::LoadingView(QWidget* parent) : QWidget(parent), activityIndicator_(new Spinner(this)) {
    setAutoFillBackground(true);
    activityIndicator_->resize(spinnerSide, spinnerSide);
    ProgressIndicator::tintProgressIndicator(Qt::red, activityIndicator_);
    activityIndicator_->startAnimation();
    redraw();
}

void LoadingView::setState(LiveChatLoadingState state) {
    state_ = std::move(state);
    redraw();
}

void LoadingView::redraw() {
    setVisible(true);
    activityIndicator_->setVisible(false);
    ViewHelpers::setBackground(this, coverColor);
    switch (state_.kind) {
    case LiveChatLoadingState::Kind::loading:
        activityIndicator_->setVisible(true);
        break;
    case LiveChatLoadingState::Kind::hidden:
        setVisible(false);
        break;
    case LiveChatLoadingState::Kind::error:
        ViewHelpers::setBackground(this, failureColor);
        break;
    }
}

void LoadingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    activityIndicator_->move((width() - spinnerSide) / 2, (height() - spinnerSide) / 2);
}

} // namespace velmora
