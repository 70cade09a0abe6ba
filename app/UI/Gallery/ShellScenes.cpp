// The tray program's windows for the gallery: the popover, the dialogs, the
// critical-version screen, the quit confirmation and the status menu.

#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Core/LocalizedString.h"
#include "UI/App/PopoverWindow.h"
#include "UI/App/QuitAlertPresenter.h"
#include "UI/App/StatusItem.h"
#include "UI/App/UnavailableScreensFactory.h"
#include "UI/Screens/Dialogs/BasicWindow.h"
#include "UI/Screens/Dialogs/CriticalVersionViewController.h"
#include "UI/Screens/Dialogs/DialogViewController.h"

#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/RunLoop.h"

#include "GallerySupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include <cstdio>

namespace velmora {

namespace {
// Runs gallery::pump for 50 ms unless told otherwise; the scenes call it between showing a window
// and grabbing it.
void settle(int milliseconds = 50) { gallery::pump(milliseconds); }

bool write(const QImage& image, const QDir& out, const QString& name) { return gallery::writePNG(image, out, name); }

// Waits between show and grab so that the events showing the window brings can be handled before
// the picture is taken. The window stays the caller's: it is neither closed nor deleted here.
bool windowShot(QWidget& window, const QDir& out, const QString& name) {
    window.show();
    settle();
    return write(window.grab().toImage(), out, name);
}
} // namespace

// Each scene has a block of its own, so its local windows are destroyed before the next scene
// starts. Every picture is taken to the left of "&& ok", so one that fails does not stop the rest:
// if the popover's write returns false, the dialogs are still drawn and the function still returns
// false.
bool shellScenes(const QDir& out) {
    bool ok = true;
    // Kept for the whole function, because the windows it opened are closed through it at the end.
    auto screens = std::make_shared<UnavailableScreensFactory>();

    {
        PopoverWindow popover(screens);
        popover.setContent({});
        // The popover's own show: it makes its screen on opening.
        popover.show();
        settle();
        ok = write(popover.grab().toImage(), out, "shell-popover") && ok;
        popover.close();
    }
    {
        BasicWindow window;
        // The always-on question as Preferences asks it.
        window.setContentView(new DialogViewController(
            localizedString("preferences_general_screen_always_on_vpn_alert_title"),
            localizedString("preferences_general_screen_always_on_vpn_alert_subtitle"), {localizedString("enable"), nullptr},
            DialogViewController::Action{localizedString("maybe_later"), nullptr}));
        ok = windowShot(window, out, "shell-dialog-500-two-buttons") && ok;
    }
    {
        BasicWindow window;
        // Passes nullopt where the scene above passes its second button, and an explicit size
        // where that scene relies on the constructor's default.
        window.setContentView(new DialogViewController(localizedString("screen_not_available_title"),
                                                       localizedString("screen_not_available_message"),
                                                       {localizedString("close"), nullptr}, std::nullopt, std::nullopt,
                                                       QSize(420, 206)));
        ok = windowShot(window, out, "shell-dialog-420x206") && ok;
    }
    {
        BasicWindow window;
        auto* screen = new CriticalVersionViewController;
        // Fixed before the screen goes into the window, so the picture does not depend on the
        // screen's own size hint.
        screen->setFixedSize(500, 400);
        window.setContentView(screen);
        ok = windowShot(window, out, "shell-critical-version") && ok;
    }
    {
        // The call returns while the box is still open, which is what lets it be grabbed below.
        // The handler ignores both answers, so closing the box quits nothing.
        auto* box = QuitAlertPresenter::present({localizedString("vpn_is_active"),
                                                 "Quitting Velmora disconnects the VPN. Are you sure you want to quit?",
                                                 localizedString("yes"), localizedString("no"), true},
                                                [](bool, bool) {});
        settle();
        ok = write(box->grab().toImage(), out, "shell-quit-alert") && ok;
        // Ends the dialog with result 0. The box is not touched after this, and the second wait
        // gives the closing its events before the next scene.
        box->done(0);
        settle();
    }
    {
        // The status menu, plain and with Shift held, beside the two status images.
        platform::CurrentValueSubject<AppState> state(AppState::connected());
        // Captured by reference below. The flag and the state subject are declared before the
        // item, so they are destroyed after it and outlive what the item holds of them.
        bool shift = false;
        StatusItem::MenuActions actions;
        actions.canCheckForUpdates = [] { return false; };
        actions.updatesUnavailableReason = [] { return std::optional<std::string>("Not installed from a package"); };
        actions.alternateHeld = [&shift] { return shift; };
        StatusItem item(state.eraseToAnyPublisher(), actions);
        QWidget row;
        ViewHelpers::setBackground(&row, BasicWindow::backgroundColor);
        auto* layout = new QHBoxLayout(&row);
        // Each picture in both glyphs, on a dark panel and on Xfce's light one (#F8F8F7).
        for (const char* panel : {"#242424", "#F8F8F7"}) {
            auto* strip = new QWidget;
            // A plain child widget lets its parent's background show through; with this set it
            // fills itself with the palette's Window colour, set just below.
            strip->setAutoFillBackground(true);
            QPalette colors = strip->palette();
            colors.setColor(QPalette::Window, QColor(panel));
            strip->setPalette(colors);
            auto* glyphs = new QHBoxLayout(strip);
            for (const char* name : {"StatusBarConnectedImage", "StatusBarDisconnectedImage", "StatusBarConnectedImageDark",
                                     "StatusBarDisconnectedImageDark"}) {
                auto* label = new QLabel;
                label->setPixmap(ImageStore::pixmap(name, QSize(44, 44)));
                glyphs->addWidget(label);
            }
            layout->addWidget(strip);
        }
        for (bool held : {false, true}) {
            // The lambda above reports the flag's value at the time it is asked, so the flag has
            // to change before the menu is rebuilt: the first pass draws the plain menu, the
            // second the one with Shift held.
            shift = held;
            item.rebuildMenu();
            // The menu is grabbed without being popped up, so it is given its size by hand.
            item.menu().adjustSize();
            auto* label = new QLabel;
            label->setPixmap(item.menu().grab());
            layout->addWidget(label);
        }
        ok = windowShot(row, out, "shell-status-item") && ok;
    }
    // Closes the windows the factory still lists, so that they do not stay up after these scenes.
    for (auto* window : screens->openWindows()) window->close();
    return ok;
}

} // namespace velmora
