#include "UI/Screens/Main/Logic/MainViewControllerDataProvider.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"
#include "Models/OrganizationSettingLookups.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/concurrency/MainThreadObserver.h"

#include <chrono>

namespace velmora {

std::shared_ptr<MainViewControllerDataProvider> MainViewControllerDataProvider::make(Dependencies dependencies) {
    std::shared_ptr<MainViewControllerDataProvider> provider(new MainViewControllerDataProvider(std::move(dependencies)));
    provider->attachToGatewayProviders();
    provider->startObserving();
    return provider;
}

void MainViewControllerDataProvider::attachToGatewayProviders() {
    std::weak_ptr<GatewaysDataProviderDelegate> self = shared_from_this();
    for (const auto& provider : {deps_.organizationGatewaysDataProvider, deps_.pinnedGatewaysDataProvider,
                                 deps_.sharedGatewaysDataProvider}) {
        if (provider) provider->setDelegate(self);
    }
}

void MainViewControllerDataProvider::reload() const {
    if (reloadAction_) reloadAction_();
}

void MainViewControllerDataProvider::startObserving() {
    std::weak_ptr<MainViewControllerDataProvider> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    appVersionObserver_ = platform::addMainThreadObserver(center, NotificationName::appVersionStatusDidChangeKey,
                                                       [weak](const platform::Notification&) {
                                                           if (auto self = weak.lock()) self->reload();
                                                       });
    // The screen reloads at once on its own; this second reload picks up what the
    // settings change set off elsewhere (a new pending change, a posture switch).
    organizationSettingsObserver_ = platform::addMainThreadObserver(center, 
        NotificationName::organizationSettingsDidChangeNotificationKey, [weak](const platform::Notification&) {
            auto delay = std::chrono::duration_cast<platform::Duration>(
                std::chrono::duration<double>(organizationSettingsReloadDelay));
            platform::DispatchQueue::main()->asyncAfter(delay, [weak] {
                if (auto self = weak.lock()) self->reload();
            });
        });
    if (deps_.extensionStatus.deactivatedChanges) reloadOnChanges(*deps_.extensionStatus.deactivatedChanges);
    if (deps_.helperStatus.unavailableChanges) reloadOnChanges(*deps_.helperStatus.unavailableChanges);
}

void MainViewControllerDataProvider::reloadOnChanges(const platform::Publisher<bool>& changes) {
    std::weak_ptr<MainViewControllerDataProvider> weak = weak_from_this();
    // The current value arrives at once, while no reload action is stored: it changes nothing.
    subscriptions_.insert(changes.removeDuplicates().sink([weak](const bool&) {
        auto hop = [weak] {
            if (auto self = weak.lock()) self->reload();
        };
        if (platform::isMainThread()) {
            hop();
        } else {
            platform::DispatchQueue::main()->async(hop);
        }
    }));
}

void MainViewControllerDataProvider::acknowledge() {
    if (deps_.acknowledgedOrganizationSettingsRepository) {
        deps_.acknowledgedOrganizationSettingsRepository->acknowledgeCurrentSettings();
    }
}

std::vector<MainListRow> MainViewControllerDataProvider::gatewayRows() {
    std::vector<MainListRow> rows;
    struct Source {
        const std::shared_ptr<GatewaysDataProvider>& provider;
        MainListRow::Kind kind;
    };
    for (const Source& source : {Source{deps_.organizationGatewaysDataProvider, MainListRow::Kind::organization},
                                 Source{deps_.pinnedGatewaysDataProvider, MainListRow::Kind::pinnedShared},
                                 Source{deps_.sharedGatewaysDataProvider, MainListRow::Kind::shared}}) {
        if (!source.provider) continue;
        auto section = source.provider->section();
        if (!section) continue;
        rows.push_back(MainListRow::header(section->title));
        int index = 0;
        for (auto& gateway : section->gateways) {
            rows.push_back(MainListRow::gatewayRow(source.kind, std::move(gateway), section->isEnabled, index++));
        }
    }
    return rows;
}

MainScreenContent MainViewControllerDataProvider::buildNotices(std::function<void()> reloadAction) {
    reloadAction_ = std::move(reloadAction);
    std::weak_ptr<MainViewControllerDataProvider> weak = weak_from_this();
    auto reloadLater = [weak] {
        if (auto self = weak.lock()) self->reload();
    };

    MainScreenContent content;
    if (deps_.appSettings && !deps_.appSettings->hasCheckedDSPCompliance() && deps_.organizationSettingsRepository) {
        auto settings = deps_.organizationSettingsRepository->organizationSettings();
        if (!settings.empty() && isDeviceSecurityPostureEnabled(settings)) {
            content.isPostureCheck = true;
            content.onDidFinish = reloadLater;
            return content;
        }
    }

    std::vector<MainListRow> notices;
    if (deps_.extensionStatus.isDeactivated && deps_.extensionStatus.isDeactivated()) {
        notices.push_back(MainListRow::warning(localizedString("warning_network_extension_title"),
                                               localizedString("warning_network_extension_message"),
                                               localizedString("warning_network_extension_action_title"), [weak] {
                                                   if (auto self = weak.lock()) {
                                                       self->deps_.actionsHandler->openSecuritySettings();
                                                   }
                                               }));
    }
    if (deps_.helperStatus.isUnavailable && deps_.helperStatus.isUnavailable()) {
        notices.push_back(MainListRow::warning(localizedString("warning_openvpn_helper_title"),
                                               localizedString("warning_openvpn_helper_message"),
                                               localizedString("warning_network_extension_action_title"), [weak] {
                                                   if (auto self = weak.lock()) {
                                                       self->deps_.actionsHandler->openSecuritySettings();
                                                   }
                                               }));
    }

    if (deps_.appVersionStatus && deps_.appVersionStatus() == AppVersionCheck::Status::warning &&
        !appVersionNoticeDismissed_) {
        notices.push_back(MainListRow::notification(localizedString("warning_version_notification_title"),
                                                    localizedString("warning_version_notification_description"),
                                                    nullptr, [weak] {
                                                        if (auto self = weak.lock()) {
                                                            self->appVersionNoticeDismissed_ = true;
                                                            self->reload();
                                                        }
                                                    }));
    }

    if (deps_.acknowledgedOrganizationSettingsRepository && deps_.organizationSettingsRepository) {
        // No stored settings means nothing to compare, not "every forced setting switched off".
        auto stored = deps_.organizationSettingsRepository->organizationSettings();
        auto change = deps_.acknowledgedOrganizationSettingsRepository->pendingChange(
            stored.empty() ? std::nullopt : std::optional(std::move(stored)));
        if (!change.isEmpty()) {
            notices.push_back(MainListRow::notification(
                localizedString("centralized_settings_notification_title"),
                localizedString("centralized_settings_notification_message"),
                [weak, change] {
                    if (auto self = weak.lock()) {
                        self->deps_.actionsHandler->openPreferences(change.enabledSettings, change.disabledSettings);
                        self->acknowledge();
                        self->reload();
                    }
                },
                [weak] {
                    if (auto self = weak.lock()) {
                        self->acknowledge();
                        self->reload();
                    }
                }));
        }
    }

    auto rows = gatewayRows();
    const auto& refresh = deps_.serversUpdateManager;
    bool loading = refresh && ((rows.empty() && refresh->updateInProgress()) || refresh->isRefreshPending());
    content.rows = std::move(notices);
    if (loading) {
        content.showsConnectionStatus = false;
        content.rows.push_back(MainListRow::loading());
        return content;
    }
    if (!rows.empty()) {
        content.showsConnectionStatus = true;
        content.rows.insert(content.rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        return content;
    }
    content.showsConnectionStatus = false;
    content.rows.push_back(MainListRow::noGateways([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->deps_.serversUpdateManager) {
            self->deps_.serversUpdateManager->retry([weak] {
                if (auto provider = weak.lock()) provider->reload();
            });
        }
        self->reload();
    }));
    return content;
}

} // namespace velmora
