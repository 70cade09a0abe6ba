#include "UI/Screens/Preferences/PreferencesWindowController.h"

#include "Core/LocalizedString.h"

#include "platform/concurrency/MainThreadObserver.h"

#include <QGuiApplication>
#include <QScreen>

namespace velmora {

std::shared_ptr<PreferencesWindowController> PreferencesWindowController::makePreferencesWindowController(
    std::vector<PreferencesToolbarItem> preferenceItems, std::weak_ptr<PreferencesWindowControllerDelegate> delegate,
    std::weak_ptr<PreferencesWindowDelegate> windowDelegate, ScreenMaker makeScreen) {
    std::shared_ptr<PreferencesWindowController> controller(new PreferencesWindowController);
    controller->preferenceItems_ = std::move(preferenceItems);
    controller->delegate_ = std::move(delegate);
    controller->makeScreen_ = std::move(makeScreen);

    auto* window = new PreferencesWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->preferencesWindowDelegate = std::move(windowDelegate);
    window->setWindowTitle(QString::fromStdString(localizedString("preferences")));
    controller->window_ = window;

    std::weak_ptr<PreferencesWindowController> weak = controller;
    auto* toolbar = new PreferencesToolbar(controller->preferenceItems_, [weak](PreferencesToolbarItem item) {
        auto self = weak.lock();
        if (!self) return;
        if (auto target = self->delegate_.lock()) target->showSelectedTab(item);
    });
    window->addToolBar(Qt::TopToolBarArea, toolbar);
    controller->toolbar_ = toolbar;
    controller->languageObserver_ = platform::addMainThreadObserver(
        platform::NotificationCenter::defaultCenter(), "languageDidChangeNotificationKey", [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->languageDidChange();
        });
    return controller;
}

PreferencesWindowController::~PreferencesWindowController() {
    if (window_) {
        // The coordinator went first (the application is ending): the window goes quietly.
        window_->preferencesWindowDelegate.reset();
        window_->deleteLater();
    }
}

void PreferencesWindowController::languageDidChange() {
    if (window_) window_->setWindowTitle(QString::fromStdString(localizedString("preferences")));
}

void PreferencesWindowController::showScreen(PreferencesToolbarItem item) {
    if (!window_ || !makeScreen_) return;
    window_->setContentViewController(makeScreen_(item));
}

void PreferencesWindowController::makeKeyAndOrderFront() {
    if (!window_) return;
    if (auto* screen = QGuiApplication::primaryScreen()) {
        auto area = screen->availableGeometry();
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void PreferencesWindowController::orderOut() {
    if (window_) window_->hide();
}

void PreferencesWindowController::close() {
    if (isOpen()) window_->close();
}

} // namespace velmora
