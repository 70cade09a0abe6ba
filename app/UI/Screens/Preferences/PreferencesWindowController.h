#pragma once

#include "UI/Screens/Preferences/Logic/PreferencesProtocols.h"
#include "UI/Screens/Preferences/PreferencesToolbar.h"
#include "UI/Screens/Preferences/PreferencesWindow.h"

#include "platform/concurrency/NotificationCenter.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// The coordinator's hold on the preferences window: it titles the window, puts the toolbar
// in, turns tab clicks into showSelectedTab, and builds each tab's screen through makeScreen.
class PreferencesWindowController final : public PreferencesWindowing {
public:
    using ScreenMaker = std::function<QWidget*(PreferencesToolbarItem item)>;

    static std::shared_ptr<PreferencesWindowController> makePreferencesWindowController(
        std::vector<PreferencesToolbarItem> preferenceItems, std::weak_ptr<PreferencesWindowControllerDelegate> delegate,
        std::weak_ptr<PreferencesWindowDelegate> windowDelegate, ScreenMaker makeScreen);
    ~PreferencesWindowController() override;

    PreferencesWindow* window() const { return window_; }
    PreferencesToolbar* toolbar() const { return toolbar_; }
    const std::vector<PreferencesToolbarItem>& preferenceItems() const { return preferenceItems_; }

    // PreferencesWindowing
    void showScreen(PreferencesToolbarItem item) override;
    void makeKeyAndOrderFront() override;
    void orderOut() override;
    void close() override;
    bool isOpen() const override { return window_ != nullptr && !window_->isClosed(); }

private:
    PreferencesWindowController() = default;
    void languageDidChange();

    std::vector<PreferencesToolbarItem> preferenceItems_;
    std::weak_ptr<PreferencesWindowControllerDelegate> delegate_;
    ScreenMaker makeScreen_;
    QPointer<PreferencesWindow> window_;
    QPointer<PreferencesToolbar> toolbar_;
    platform::ObserverToken languageObserver_;
};

} // namespace velmora
