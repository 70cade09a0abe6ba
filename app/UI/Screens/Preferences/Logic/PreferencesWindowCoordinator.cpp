#include "UI/Screens/Preferences/Logic/PreferencesWindowCoordinator.h"

#include "Core/LocalizedString.h"
#include "TwoFactor/TwoFactorServiceError.h"

#include "platform/concurrency/MainThreadObserver.h"

namespace velmora {

namespace {
const char* const didLogoutNotification = "didLogoutNotificationKey";
const char* const languageDidChangeNotification = "languageDidChangeNotificationKey";
} // namespace

std::shared_ptr<PreferencesWindowCoordinator> PreferencesWindowCoordinator::make(
    std::weak_ptr<PreferencesCoordinatorDelegate> delegate, Dependencies dependencies) {
    return std::shared_ptr<PreferencesWindowCoordinator>(
        new PreferencesWindowCoordinator(std::move(delegate), std::move(dependencies)));
}

PreferencesWindowCoordinator::PreferencesWindowCoordinator(std::weak_ptr<PreferencesCoordinatorDelegate> delegate,
                                                           Dependencies dependencies)
    : delegate_(std::move(delegate)), dependencies_(std::move(dependencies)) {}

std::vector<PreferencesToolbarItem> PreferencesWindowCoordinator::makePreferenceItems() const {
    bool enabled = dependencies_.isSmartAccessEnabled && dependencies_.isSmartAccessEnabled();
    // The gateways are asked only when the organization turns smart access on.
    bool allowed = enabled && dependencies_.gatewayAllowsSmartAccess && dependencies_.gatewayAllowsSmartAccess();
    return PreferencesToolbarItems::makePreferenceItems(enabled, allowed);
}

void PreferencesWindowCoordinator::start() {
    items_ = makePreferenceItems();
    if (dependencies_.makeWindow) {
        window_ = dependencies_.makeWindow(items_, weak_from_this(), weak_from_this());
    }
    if (window_) {
        window_->showScreen(PreferencesToolbarItem::general);
        window_->makeKeyAndOrderFront();
    }
    if (dependencies_.tallyra) dependencies_.tallyra->track("Preferences", "Show Preferences", "");
    forceRefresh(dependencies_.refreshOrganizationSettings);
    forceRefresh(dependencies_.refreshUserServices);
    forceRefresh(dependencies_.refreshTwoFactorMethods);

    auto& center = dependencies_.center ? *dependencies_.center : platform::NotificationCenter::defaultCenter();
    std::weak_ptr<PreferencesWindowCoordinator> weak = weak_from_this();
    logoutObserver_ = platform::addMainThreadObserver(center, didLogoutNotification, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->didLogout();
    });
    languageObserver_ =
        platform::addMainThreadObserver(center, languageDidChangeNotification, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->languageDidChange();
        });
}

void PreferencesWindowCoordinator::forceRefresh(const ForcedRefresh& refresh, std::function<void(bool)> onUpdate) {
    if (refresh) refresh(std::move(onUpdate));
}

void PreferencesWindowCoordinator::showWindow(const std::any&) {
    if (dependencies_.unhideApplication) dependencies_.unhideApplication();
    if (windowIsOpen()) window_->makeKeyAndOrderFront();
    // A running two-factor window stays in front of the preferences.
    if (twoFactorCoordinator_) twoFactorCoordinator_->showWindow();
}

void PreferencesWindowCoordinator::showSelectedTab(PreferencesToolbarItem item) {
    if (windowIsOpen()) window_->showScreen(item);
}

void PreferencesWindowCoordinator::preferencesWindowDidClose() {
    logoutObserver_ = {};
    languageObserver_ = {};
    if (auto delegate = delegate_.lock()) delegate->preferencesCoordinatorDidFinish();
}

void PreferencesWindowCoordinator::didLogout() {
    if (window_) window_->close();
}

void PreferencesWindowCoordinator::languageDidChange() {
    // The content becomes a fresh General screen; the toolbar keeps its selection.
    if (windowIsOpen()) window_->showScreen(PreferencesToolbarItem::general);
}

void PreferencesWindowCoordinator::startTwoFactorCoordinator(const std::function<void()>& completion) {
    twoFactorCoordinator_.reset();
    if (!dependencies_.makeTwoFactorCoordinator) return;
    twoFactorCoordinator_ = dependencies_.makeTwoFactorCoordinator(weak_from_this(), [completion] {
        if (completion) completion();
    });
}

void PreferencesWindowCoordinator::setUpTwoFactorAuthentication(std::function<void()> completion) {
    if (window_) window_->orderOut();
    startTwoFactorCoordinator(completion);
    auto service = dependencies_.makeTwoFactorService && twoFactorCoordinator_
                       ? dependencies_.makeTwoFactorService(twoFactorCoordinator_)
                       : nullptr;
    if (!service || !service->setupFlow) {
        if (completion) completion();
        return;
    }
    auto flow = service->setupFlow;
    if (auto tracker = flow->tallyra()) tracker->track("2FA", "Open 2FA methods list", "");
    flow->setSetupToken(std::nullopt);
    // The flow keeps the seal and the screens keep the flow: holding the service (and so the
    // flow) here would close a cycle that outlives a set-up the member walks away from.
    platform::Promise<void>([flow](platform::Seal<void> seal) { flow->beginSetup(seal, false); })
        .ensure([completion] {
            if (completion) completion();
        });
}

void PreferencesWindowCoordinator::enableTwoFactorMethod(const TwoFactorAuthMethod& method,
                                                         std::function<void()> completion) {
    if (window_) window_->orderOut();
    startTwoFactorCoordinator(completion);
    auto service = dependencies_.makeTwoFactorService && twoFactorCoordinator_
                       ? dependencies_.makeTwoFactorService(twoFactorCoordinator_)
                       : nullptr;
    if (!service) {
        if (completion) completion();
        return;
    }
    service->setupMethod(method).ensure([completion] {
        if (completion) completion();
    });
}

void PreferencesWindowCoordinator::disableTwoFactorMethod(const TwoFactorAuthMethod& method,
                                                          std::function<void()> completion) {
    // The preferences window stays where it is.
    startTwoFactorCoordinator(completion);
    twoFactorService_ = dependencies_.makeTwoFactorService && twoFactorCoordinator_
                            ? dependencies_.makeTwoFactorService(twoFactorCoordinator_)
                            : nullptr;
    auto service = twoFactorService_;
    platform::Promise<std::optional<TwoFactorSetupToken>> removal =
        service && service->setupFlow && method.enabled
            ? platform::Promise<std::optional<TwoFactorSetupToken>>(
                  [flow = service->setupFlow, method](platform::Seal<std::optional<TwoFactorSetupToken>> seal) {
                      flow->disableMethod(seal, method);
                  })
            : platform::Promise<std::optional<TwoFactorSetupToken>>::rejected(
                  TwoFactorServiceError(TwoFactorServiceError::Case::twoFactorMethodIsDisabledAlready));
    std::weak_ptr<PreferencesWindowCoordinator> weak = weak_from_this();
    removal
        .map([weak, method](std::optional<TwoFactorSetupToken> token) {
            if (auto self = weak.lock()) {
                self->twoFactorSettingDidChange(method, token.has_value());
                self->twoFactorService_.reset();
            }
            return token;
        })
        .ensure([service, completion] {
            if (completion) completion();
        })
        .catchError([](std::exception_ptr) {});
}

void PreferencesWindowCoordinator::twoFactorSettingDidChange(const TwoFactorAuthMethod& method, bool logout) {
    if (logout) {
        // The last method the organization requires is gone: the session ends, and the
        // log-out notification closes this window.
        if (dependencies_.logout) dependencies_.logout(false);
        return;
    }
    std::weak_ptr<PreferencesWindowCoordinator> weak = weak_from_this();
    // The refresh's callback runs once, at the end of this refresh: one alert per removal.
    forceRefresh(dependencies_.refreshTwoFactorMethods, [weak, method](bool) {
        if (auto self = weak.lock()) self->showTwoFactorMethodDisabled(method);
    });
}

void PreferencesWindowCoordinator::twoFactorCoordinatorDidFinish() {
    if (windowIsOpen()) window_->makeKeyAndOrderFront();
    twoFactorCoordinator_.reset();
}

TwoFactorAlert PreferencesWindowCoordinator::methodDisabledAlert(
    TwoFactorAuthMethod::Method method, const std::optional<std::vector<TwoFactorAuthMethod>>& stored) {
    size_t enabled = 0;
    if (stored) {
        for (const auto& entry : *stored) {
            if (entry.enabled) ++enabled;
        }
    }
    TwoFactorAlert alert;
    alert.parent = TwoFactorAlert::Parent::preferencesWindow;
    alert.subtitle = localizedString(enabled > 0 ? "2fa_disabled_success_subtitle" : "2fa_disabled_last_success_subtitle");
    switch (method) {
        case TwoFactorAuthMethod::Method::totp: alert.title = localizedString("2fa_disabled_totp_success_title"); break;
        case TwoFactorAuthMethod::Method::sms: alert.title = localizedString("2fa_disabled_sms_success_title"); break;
        default: alert.title.clear(); break;
    }
    alert.primaryTitle = localizedString("ok");
    return alert;
}

void PreferencesWindowCoordinator::showTwoFactorMethodDisabled(const TwoFactorAuthMethod& method) {
    auto stored = dependencies_.storedTwoFactorMethods ? dependencies_.storedTwoFactorMethods() : std::nullopt;
    // The Account tab is built again so that its method list is current.
    if (windowIsOpen()) window_->showScreen(PreferencesToolbarItem::account);
    if (dependencies_.presentTwoFactorAlert) dependencies_.presentTwoFactorAlert(methodDisabledAlert(method.method, stored));
}

} // namespace velmora
