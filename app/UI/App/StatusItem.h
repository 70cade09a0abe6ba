#pragma once

#include "UI/App/Logic/StatusBarHelper.h"
#include "UI/App/Logic/StatusBarMenuModel.h"
#include "UI/App/Logic/StatusItemTint.h"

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
//
// The program shows its item before the rest of it exists: that item has the disconnected
// picture and the few menu actions that need nothing else, and it holds a left click until
// the shell has taken it over and launched (takeClicks), so that an early click opens what
// it would have opened a moment later.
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
        // Takes the call to make whenever what the updates item says may have changed (the
        // updater learnt why it can never check): the menu is made again then, ahead of its
        // opening, as a tray host lays it out before it asks for the latest.
        std::function<void(std::function<void()>)> watchUpdatesAvailability;
    };

    StatusItem(const platform::Publisher<AppState>& appState, MenuActions actions);
    // An item shown ahead of the program's other parts (see above).
    explicit StatusItem(MenuActions actions);
    ~StatusItem() override;

    // The picture follows this state from now on.
    void follow(const platform::Publisher<AppState>& appState);
    // The menu's actions from its next opening on.
    void setActions(MenuActions actions);
    // Clicks go to the helper from now on; a left click held until now is delivered.
    void takeClicks();

    StatusBarHelper& helper() { return *helper_; }
    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& menu() { return menu_; }
    const std::string& imageName() const { return imageName_; }
    // The picture drawn for it: the state's image with the glyph that reads on the panel.
    const std::string& drawnImageName() const { return drawnImageName_; }
    // The panel's colour, which picks the glyph; the application palette's window colour
    // (the desktop's theme) until set, and again at each change of that palette.
    void setPanelColor(const Color& panel);
    // Where the last click on the item was, in screen coordinates.
    std::optional<QPoint> lastClickPosition() const { return lastClick_; }

    void show() { tray_.show(); }
    // Rebuilds the menu's items for the current modifiers (also run when it opens).
    void rebuildMenu();
    // The tray's activation, as the platform reports it.
    void activated(QSystemTrayIcon::ActivationReason reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setImage(const std::string& name);
    static Color applicationPanelColor();
    void perform(StatusBarMenuItem::Action action);
    // Hands the updates watch the menu's remaking (see MenuActions).
    void watchUpdates();

    QSystemTrayIcon tray_;
    QMenu menu_;
    MenuActions actions_;
    std::string imageName_;
    std::string drawnImageName_;
    StatusItemTint::Glyph glyph_ = StatusItemTint::Glyph::light;
    std::optional<QPoint> lastClick_;
    std::unique_ptr<StatusBarHelper> helper_;
    bool holdingClicks_ = false;
    bool heldClick_ = false;
};

} // namespace velmora
