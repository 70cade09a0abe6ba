#include "UI/Screens/Dialogs/ModalWindowController.h"

#include <QEvent>

namespace velmora {

ModalWindowController::ModalWindowController(QWidget* window, Level level)
    : QObject(window), window_(window), level_(level) {
    window->installEventFilter(this);
}

void ModalWindowController::applyLevel() {
    const bool onTop = level_ == Level::modalPanel;
    if (window_ && window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
        window_->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    }
}

bool ModalWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) {
            applyLevel();
        } else if (event->type() == QEvent::Close && event->isAccepted() && loop_) {
            loop_->quit();
        }
    }
    return QObject::eventFilter(watched, event);
}

void ModalWindowController::runModal() {
    if (!window_ || loop_) {
        return;
    }
    QEventLoop loop;
    loop_ = &loop;
    window_->setWindowModality(Qt::ApplicationModal);
    applyLevel();
    window_->show();
    loop.exec();
    loop_ = nullptr;
}

} // namespace velmora
