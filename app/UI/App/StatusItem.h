#pragma once

#include "UI/App/Logic/StatusBarHelper.h"
#include "UI/App/Logic/StatusBarMenuModel.h"

#include <QMenu>
#include <QPoint>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The status item: a tray icon (a StatusNotifierItem where the desktop hosts them) whose
// picture follows the app state, whose left click toggles the popover through the
// helper's delegate, and whose menu is rebuilt each time it opens: Shift held puts the
// extension removal in the quit item's place.
class StatusItem : public QObject {
public:
    struct MenuActions {
        std::function<bool()> canCheckForUpdates;
        // Why the updater can never check (the item then says so); unset: no reason shown.
        std::function<std::optional<std::string>()> updatesUnavailableReason;
        std::function<void()> checkForUpdates;
        std::function<void()> revealActivityLog;
        std::function<void()> quit;
        // Empty where there is no tunnel extension to remove: Shift then keeps Quit.
        std::function<void()> uninstallExtension;
        // Whether the alternate modifier is held now (Shift); the keyboard's state when unset.
        std::function<bool()> alternateHeld;
    };

    StatusItem(const platform::Publisher<AppState>& appState, MenuActions actions);
    ~StatusItem() override;

    StatusBarHelper& helper() { return *helper_; }
    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& menu() { return menu_; }
    const std::string& imageName() const { return imageName_; }
    // Where the last click on the item was, in screen coordinates.
    std::optional<QPoint> lastClickPosition() const { return lastClick_; }

    void show() { tray_.show(); }
    // Rebuilds the menu's items for the current modifiers (also run when it opens).
    void rebuildMenu();
    // The tray's activation, as the platform reports it.
    void activated(QSystemTrayIcon::ActivationReason reason);

private:
    void setImage(const std::string& name);
    void perform(StatusBarMenuItem::Action action);

    QSystemTrayIcon tray_;
    QMenu menu_;
    MenuActions actions_;
    std::string imageName_;
    std::optional<QPoint> lastClick_;
    std::unique_ptr<StatusBarHelper> helper_;
};

} // namespace velmora
