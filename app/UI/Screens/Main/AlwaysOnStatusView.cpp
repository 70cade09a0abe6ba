/*
 * Turns each published always-on status into the label's text, visibility and click handling. The
 * constructor subscribes; a published status reaches render on the main thread, which keeps it in
 * last_ and asks the model how to show it, so rerender can repeat it after the model's state has
 * changed.
 */
#include "UI/Screens/Main/AlwaysOnStatusView.h"

#include "Common/Logic/Palette.h"

#include "platform/concurrency/DispatchQueue.h"

#include <QPointer>
#include <QVBoxLayout>

namespace velmora {

AlwaysOnStatusView::AlwaysOnStatusView(std::shared_ptr<AlwaysOnBannerModel> model,
                                       const platform::Publisher<AlwaysOnStatus>& statuses, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), titleLabel_(new NSLabel) {
    titleLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
    titleLabel_->setWordWrap(true);
    // The text's own width is ignored, so a long notice wraps instead of widening the popover.
    titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(titleLabel_);
    QPointer<AlwaysOnStatusView> weak(this);
    subscriptions_.insert(statuses.sink([weak](const AlwaysOnStatus& status) {
        // The status is copied, since off the main thread the drawing is queued and may run after
        // this callback has returned; the view may be gone by then, hence the check inside.
        auto show = [weak, status] {
            if (weak) weak->render(status);
        };
        if (platform::isMainThread()) {
            show();
        } else {
            platform::DispatchQueue::main()->async(show);
        }
    }));
}

void AlwaysOnStatusView::rerender() {
    if (last_) render(*last_);
}

void AlwaysOnStatusView::render(const AlwaysOnStatus& status) {
    last_ = status;
    auto rendering = model_->render(status);
    setHidden(rendering.isHidden);
    // Click handling is reset first, so a status without a link does not inherit the previous
    // one's.
    titleLabel_->setCustomCursor(Qt::ArrowCursor);
    titleLabel_->onClick = nullptr;
    if (rendering.text) {
        LabelStyleGroup style(LabelStyle::make(Font::system(11), Color::white(0.2), TextAlignment::left),
                              {{"a", LabelStyle::make(Font::system(11), palette::alwaysOnLink)}});
        titleLabel_->setAttributedStringValue(style.render(*rendering.text));
    }
    if (rendering.isClickable) {
        titleLabel_->onClick = [this] { onPauseClicked(); };
        titleLabel_->setCustomCursor(Qt::PointingHandCursor);
    }
}

} // namespace velmora
