#pragma once

#include "UI/Screens/Preferences/Logic/PreferencesToolbarItem.h"

#include "platform/concurrency/NotificationCenter.h"

#include <QActionGroup>
#include <QToolBar>
#include <functional>
#include <vector>

namespace velmora {

// The preferences window's tabs: one exclusive, checkable item per tab, icon above label,
// the first selected. A click reports its tab (again when it is already selected); a
// language change relabels the items in place.
class PreferencesToolbar : public QToolBar {
public:
    PreferencesToolbar(std::vector<PreferencesToolbarItem> preferenceItems,
                       std::function<void(PreferencesToolbarItem)> onItemDidChange, QWidget* parent = nullptr);

    const std::vector<PreferencesToolbarItem>& preferenceItems() const { return preferenceItems_; }
    // The items' identifiers (the tabs' raw values), in toolbar order.
    const std::vector<std::string>& identifiers() const { return identifiers_; }
    QList<QAction*> items() const { return group_->actions(); }
    // The selected item's identifier; empty when there is none.
    std::string selectedItemIdentifier() const;

    // The item's action: turns the identifier back into a tab and reports it.
    void onSelect(QAction* item);
    void languageDidChange();

private:
    std::vector<PreferencesToolbarItem> preferenceItems_;
    std::vector<std::string> identifiers_;
    std::function<void(PreferencesToolbarItem)> onItemDidChange_;
    QActionGroup* group_;
    platform::ObserverToken languageObserver_;
};

} // namespace velmora
