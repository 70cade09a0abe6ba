#include "UI/Screens/Preferences/PreferencesWindow.h"

#include "Common/Views/Support/WindowTheme.h"

#include <QCloseEvent>

namespace velmora {

PreferencesWindow::PreferencesWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowFlag(Qt::Window);
    // The dark look of the popover and the onboarding: the tabs' views take its palette
    // from here; their standard controls are styled where they are made.
    WindowTheme::apply(this);
    // Wide enough for all seven tabs side by side.
    setMinimumSize(720, 460);
    resize(740, 560);
}

void PreferencesWindow::setContentViewController(QWidget* screen) {
    // takeCentralWidget so the old screen goes now, not at the window's end.
    if (QWidget* old = takeCentralWidget()) {
        old->hide();
        old->deleteLater();
    }
    if (screen) setCentralWidget(screen);
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted() || closed_) return;
    closed_ = true;
    setContentViewController(nullptr);
    if (auto delegate = preferencesWindowDelegate.lock()) delegate->preferencesWindowDidClose();
}

} // namespace velmora
