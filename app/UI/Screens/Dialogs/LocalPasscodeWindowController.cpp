/*
 * Shows a passcode screen in an application-modal window and holds the caller of show() in a local
 * event loop until the run ends. Each show() puts in a new screen and pushes its own loop on
 * loops_. An accepted passcode and the close button both lead to endModal(), which quits the
 * innermost loop and hides the window.
 */
#include "UI/Screens/Dialogs/LocalPasscodeWindowController.h"

#include "Common/Logic/Palette.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "UI/Screens/Dialogs/LocalPasscodeViewController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QScreen>

namespace velmora {

LocalPasscodeWindowController::LocalPasscodeWindowController() : QWidget(nullptr, Qt::Dialog) {
    setWindowTitle("Velmora");
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(500, 248);
    ViewHelpers::setBackground(this, palette::windowBackground);
}

LocalPasscodeWindowController::~LocalPasscodeWindowController() {
    // The loops are locals of show() calls that are still waiting. Quitting them lets those calls
    // return, where the null QPointer keeps them from touching loops_.
    for (QEventLoop* loop : loops_) loop->quit();
}

void LocalPasscodeWindowController::show(const LocalPasscodePurpose& purpose, LocalPasscodeHandler handler) {
    auto model = std::make_unique<LocalPasscodeViewModel>(purpose, std::move(handler));
    QPointer<LocalPasscodeWindowController> self(this);
    model->onAccepted = [self] {
        if (self) self->endModal();
    };
    // A show() from inside a handler runs while the old screen's model is still on the call stack,
    // so the old screen is deleted later, not here.
    if (content_) content_->deleteLater();
    content_ = new LocalPasscodeViewController(std::move(model), this);
    content_->move(0, 0);
    setFixedSize(content_->size());
    content_->installEventFilter(this);
    content_->show();
    QWidget::show();
    raise();
    activateWindow();
    // The field takes the keys from the start: the member types the code and presses
    // Return without a click into the window first.
    content_->inputField()->textField()->setFocus(Qt::ActiveWindowFocusReason);
    if (QScreen* display = QApplication::primaryScreen()) move(display->availableGeometry().center() - rect().center());
    QEventLoop loop;
    loops_.push_back(&loop);
    loop.exec();
    if (self) loops_.pop_back();
}

void LocalPasscodeWindowController::endModal() {
    // With a nested run, the inner accept quits the inner loop and its show() pops it. The outer
    // handler then returns, and the outer accept finds its own loop at the back.
    if (!loops_.empty()) loops_.back()->quit();
    hide();
}

bool LocalPasscodeWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) setFixedSize(content_->size());
    return QWidget::eventFilter(watched, event);
}

void LocalPasscodeWindowController::closeEvent(QCloseEvent* event) {
    // The close button ends the run without calling the handler.
    endModal();
    event->accept();
}

} // namespace velmora
