#include "Common/Views/Containers/ProgressIndicator.h"

#include <QEvent>

namespace velmora {

ProgressIndicator::ProgressIndicator(const QColor& tint) : spinner_(new Spinner) {
    spinner_->resize(16, 16);
    tintProgressIndicator(tint, spinner_);
}

ProgressIndicator::~ProgressIndicator() {
    if (spinner_ && !spinner_->parentWidget()) {
        delete spinner_;
    }
}

void ProgressIndicator::tintProgressIndicator(const QColor& color, Spinner* indicator) {
    if (!indicator) {
        return;
    }
    indicator->setColor(color.isValid() ? color.toRgb() : QColor(Qt::white));
}

void ProgressIndicator::startAnimating(QWidget* placeholder) {
    if (!placeholder || !spinner_) {
        return;
    }
    if (placeholder_) {
        placeholder_->removeEventFilter(this);
    }
    placeholder_ = placeholder;
    // The placeholder keeps its place in its layout, so the spinner takes exactly its centre.
    QSizePolicy policy = placeholder->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    placeholder->setSizePolicy(policy);
    placeholder->hide();
    if (QWidget* parent = placeholder->parentWidget()) {
        spinner_->setParent(parent);
    }
    placeholder->installEventFilter(this);
    follow();
    spinner_->show();
    spinner_->raise();
    spinner_->startAnimation();
}

void ProgressIndicator::stopAnimating() {
    if (!spinner_) {
        return;
    }
    spinner_->stopAnimation();
    spinner_->hide();
    spinner_->setParent(nullptr);
    if (placeholder_) {
        placeholder_->removeEventFilter(this);
        placeholder_->show();
        placeholder_ = nullptr;
    }
}

void ProgressIndicator::follow() {
    if (!placeholder_ || !spinner_) {
        return;
    }
    QRectF frame = placeholder_->geometry();
    QPointF centre = frame.center();
    spinner_->setGeometry(qRound(centre.x() - 8), qRound(centre.y() - 8), 16, 16);
}

bool ProgressIndicator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == placeholder_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        follow();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velmora
