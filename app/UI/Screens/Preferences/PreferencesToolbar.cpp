#include "UI/Screens/Preferences/PreferencesToolbar.h"

#include "Common/Views/Support/ImageStore.h"

#include "platform/MainThreadObserver.h"

#include <QPointer>

namespace velmora {

PreferencesToolbar::PreferencesToolbar(std::vector<PreferencesToolbarItem> preferenceItems,
                                       std::function<void(PreferencesToolbarItem)> onItemDidChange, QWidget* parent)
    : QToolBar(parent), preferenceItems_(std::move(preferenceItems)), onItemDidChange_(std::move(onItemDidChange)),
      group_(new QActionGroup(this)) {
    setObjectName(QStringLiteral("PreferencesToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(24, 24));
    toggleViewAction()->setEnabled(false);
    group_->setExclusive(true);
    for (auto item : preferenceItems_) {
        identifiers_.push_back(PreferencesToolbarItems::rawValue(item));
        auto* action = new QAction(QString::fromStdString(PreferencesToolbarItems::label(item)), this);
        action->setData(QString::fromStdString(identifiers_.back()));
        action->setIcon(QIcon(ImageStore::pixmap(QString::fromStdString(PreferencesToolbarItems::imageName(item)),
                                                 QSize(24, 24), 2.0)));
        action->setCheckable(true);
        group_->addAction(action);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, action] { onSelect(action); });
    }
    if (!group_->actions().isEmpty()) group_->actions().first()->setChecked(true);

    QPointer<PreferencesToolbar> self(this);
    languageObserver_ = platform::addMainThreadObserver(platform::NotificationCenter::defaultCenter(),
                                                        "languageDidChangeNotificationKey", [self](const platform::Notification&) {
                                                            if (self) self->languageDidChange();
                                                        });
}

std::string PreferencesToolbar::selectedItemIdentifier() const {
    auto* checked = group_->checkedAction();
    return checked ? checked->data().toString().toStdString() : std::string();
}

void PreferencesToolbar::onSelect(QAction* item) {
    if (!item) return;
    auto tab = PreferencesToolbarItems::fromRawValue(item->data().toString().toStdString());
    if (tab && onItemDidChange_) onItemDidChange_(*tab);
}

void PreferencesToolbar::languageDidChange() {
    auto actions = group_->actions();
    for (qsizetype index = 0; index < actions.size() && index < static_cast<qsizetype>(preferenceItems_.size()); ++index) {
        actions[index]->setText(QString::fromStdString(PreferencesToolbarItems::label(preferenceItems_[index])));
    }
}

} // namespace velmora
