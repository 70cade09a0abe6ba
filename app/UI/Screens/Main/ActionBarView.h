#pragma once

#include "platform/concurrency/NotificationCenter.h"

#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace velmora {

// The strip at the bottom of the main screen: a help button whose menu offers the help
// centre and the activity log, and an action button whose menu offers About, Preferences
// and Quit. It only raises its closures; both menus follow the language.
class ActionBarView : public QWidget {
public:
    explicit ActionBarView(QWidget* parent = nullptr);

    std::function<void()> onActivityLog, onGetHelp, onAbout, onPreferences, onQuit;

    QToolButton* helpButton() const { return helpButton_; }
    QToolButton* actionButton() const { return actionButton_; }
    QMenu* helpMenu() const { return helpMenu_; }
    QMenu* actionMenu() const { return actionMenu_; }
    void languageDidChange();
    void help();
    void action();

private:
    void buildMenus();

    QToolButton* helpButton_;
    QToolButton* actionButton_;
    QMenu* helpMenu_;
    QMenu* actionMenu_;
    platform::ObserverToken languageObserver_;
};

} // namespace velmora
