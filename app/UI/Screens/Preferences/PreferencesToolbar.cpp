#include "UI/Screens/Preferences/PreferencesToolbar.h"

#include "Common/Logic/ThemeColors.h"
#include "Common/Views/Support/ImageStore.h"
#include "Common/Views/Support/ViewHelpers.h"
#include "Common/Views/Support/WindowTheme.h"

#include "platform/concurrency/MainThreadObserver.h"

#include <QPointer>

namespace velmora {

namespace {
// The tab's glyph in the colour of its title: faded while the tab is not selected, white
// when it is (the artwork itself is drawn dark, for a light bar).
QIcon tabIcon(const std::string& imageName) {
    const qreal scale = 2.0;
    QImage image = ImageStore::image(QString::fromStdString(imageName), QSize(24, 24), scale);
    QIcon icon;
    if (image.isNull()) return icon;
    auto tinted = [&](const Color& color) {
        QPixmap pixmap = QPixmap::fromImage(ViewHelpers::tinted(image, QtStyle::color(color)));
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    };
    icon.addPixmap(tinted(ThemeColors::secondaryText), QIcon::Normal, QIcon::Off);
    icon.addPixmap(tinted(ThemeColors::text), QIcon::Normal, QIcon::On);
    icon.addPixmap(tinted(ThemeColors::text), QIcon::Active, QIcon::On);
    icon.addPixmap(tinted(ThemeColors::secondaryText), QIcon::Active, QIcon::Off);
    return icon;
}
} // namespace

PreferencesToolbar::PreferencesToolbar(std::vector<PreferencesToolbarItem> preferenceItems,
                                       std::function<void(PreferencesToolbarItem)> onItemDidChange, QWidget* parent)
    : QToolBar(parent), preferenceItems_(std::move(preferenceItems)), onItemDidChange_(std::move(onItemDidChange)),
      group_(new QActionGroup(this)) {
    setObjectName(QStringLiteral("PreferencesToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setIconSize(QSize(24, 24));
    WindowTheme::styleControl(this);
    toggleViewAction()->setEnabled(false);
    group_->setExclusive(true);
    for (auto item : preferenceItems_) {
        identifiers_.push_back(PreferencesToolbarItems::rawValue(item));
        auto* action = new QAction(QString::fromStdString(PreferencesToolbarItems::label(item)), this);
        action->setData(QString::fromStdString(identifiers_.back()));
        action->setIcon(tabIcon(PreferencesToolbarItems::imageName(item)));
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
