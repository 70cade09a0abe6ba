#include "UI/Screens/Preferences/GeneralSettingsViewController.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/MainThreadObserver.h"

#include <QPointer>

namespace velmora {

GeneralSettingsViewController::GeneralSettingsViewController(std::shared_ptr<GeneralSettingsDataProvider> dataProvider,
                                                             std::shared_ptr<GeneralSettingsActions> actions,
                                                             std::shared_ptr<AnalyticsTracker> tallyra, QWidget* parent)
    : SettingsScreenView(parent), dataProvider_(std::move(dataProvider)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("GeneralSettingsViewController"));
    QPointer<GeneralSettingsViewController> self(this);
    organizationObserver_ = platform::addMainThreadObserver(platform::NotificationCenter::defaultCenter(),
                                                            "organizationSettingsDidChangeNotificationKey",
                                                            [self](const platform::Notification&) {
                                                                if (self) self->onOrganizationSettingsDidChange();
                                                            });
    actions_->view = presenter();
    dataProvider_->delegate = actions_;
    std::weak_ptr<GeneralSettingsDataProvider> provider = dataProvider_;
    setItemSource([provider, self]() -> std::vector<settings::Item> {
        auto strong = provider.lock();
        if (!strong) return {};
        return strong->makeItems([self] {
            if (self) self->reloadSettings();
        });
    });
    reloadSettings();
    if (tallyra) tallyra->track("Preferences", "Open General preferences", "");
}

void GeneralSettingsViewController::onOrganizationSettingsDidChange() {
    QPointer<GeneralSettingsViewController> self(this);
    platform::DispatchQueue::main()->asyncAfter(std::chrono::seconds(1), [self] {
        if (self) self->reloadSettings();
    });
}

} // namespace velmora
