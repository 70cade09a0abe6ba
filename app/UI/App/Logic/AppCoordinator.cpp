#include "UI/App/Logic/AppCoordinator.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"

#include "platform/concurrency/DispatchQueue.h"

#include <chrono>

namespace velmora {

namespace {
std::string alternativeMethodActionTitle(TwoFactorAuthMethod::Method method) {
    switch (method) {
    case TwoFactorAuthMethod::Method::totp:
        return localizedString("2fa_enable_alternative_totp_method_action_title");
    case TwoFactorAuthMethod::Method::sms:
        return localizedString("2fa_enable_alternative_sms_method_action_title");
    default:
        return "";
    }
}
} // namespace

// The observers hold the coordinator weakly, and weak_from_this() is empty until a shared_ptr
// owns the object: so they are registered here, never in the constructor.
std::shared_ptr<AppCoordinator> AppCoordinator::make(Parts parts) {
    std::shared_ptr<AppCoordinator> coordinator(new AppCoordinator(std::move(parts)));
    coordinator->registerObservers();
    return coordinator;
}

AppCoordinator::AppCoordinator(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.logger) {
        parts_.logger = LineLogger::shared();
    }
}

AppCoordinator::~AppCoordinator() = default;

platform::NotificationCenter& AppCoordinator::center() const {
    return parts_.center ? *parts_.center : platform::NotificationCenter::defaultCenter();
}

void AppCoordinator::registerObservers() {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    auto observe = [&](const char* name, void (AppCoordinator::*handler)()) {
        observers_.push_back(center().addObserver(name, [weak, handler](const platform::Notification&) {
            if (auto self = weak.lock()) {
                ((*self).*handler)();
            }
        }));
    };
    observe(NotificationName::twoFactorAuthMethodsDidChangeNotficationKey, &AppCoordinator::twoFactorAuthMethodsDidChange);
    observe(NotificationName::didLogoutNotificationKey, &AppCoordinator::didLogout);
    observe(NotificationName::willQuit, &AppCoordinator::willQuit);
    observe(NotificationName::twoFactorAlternativeMethodDidSetup, &AppCoordinator::twoFactorAlternativeMethodDidSetup);
}

void AppCoordinator::track(TallyraCategory category, TallyraAction action, std::optional<std::string> text,
                           std::optional<TallyraTwoFactorAction> kind) const {
    if (parts_.track) {
        parts_.track(category, action, std::move(text), kind);
    }
}

bool AppCoordinator::isSignedInAndProfileDone() const {
    return parts_.hasCurrentUser && parts_.hasCurrentUser() &&
           parts_.appSettings->hasUserUnderstoodTheProcessOfCreatingVPNProfile();
}

void AppCoordinator::start() {
    auto self = shared_from_this();
    if (parts_.attachDelegates) {
        parts_.attachDelegates(self);
    }
    parts_.popover->setContent(std::weak_ptr<MainViewActionsHandlerDelegate>(self));
    if (parts_.attachLocalAuthenticator) {
        parts_.attachLocalAuthenticator(self);
    }
    track(TallyraCategory::app, TallyraAction::appStart);

    if (!(parts_.hasCurrentUser && parts_.hasCurrentUser())) {
        showOnboarding();
        return;
    }
    std::weak_ptr<AppCoordinator> weak = self;
    auto afterRequest = [weak] {
        if (auto coordinator = weak.lock()) {
            coordinator->showPopover(popoverDelayAfterExtensionRequest);
        }
    };
    if (parts_.installSystemExtension) {
        parts_.installSystemExtension(afterRequest);
    } else {
        afterRequest();
    }
}

void AppCoordinator::togglePopover(const std::any& sender) {
    if (isSignedInAndProfileDone()) {
        // An open preferences window does not take the click: it stays where the member
        // left it, and the popover opens or closes over it as at any other time. Bringing
        // the window forward instead did nothing visible while it was in front already, so
        // the click looked lost; the popover's gear menu opens the preferences.
        if (parts_.popover->isShown()) {
            closePopover();
        } else {
            showPopover();
        }
        return;
    }
    if (!onboardingCoordinator_) {
        showOnboarding();
    } else {
        onboardingCoordinator_->showWindow(sender);
    }
}

void AppCoordinator::showPopover() {
    parts_.popover->show();
}

void AppCoordinator::showPopover(double afterDelay) {
    std::weak_ptr<AppCoordinator> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(afterDelay)), [weak] {
            if (auto self = weak.lock()) {
                self->showPopover();
            }
        });
}

void AppCoordinator::closePopover() {
    parts_.popover->close();
}

void AppCoordinator::showOnboarding() {
    auto self = shared_from_this();
    twoFactorCoordinator_ = parts_.screens->makeTwoFactorCoordinator(std::weak_ptr<TwoFactorCoordinatorDelegate>(self));
    onboardingCoordinator_ = parts_.screens->makeOnboardingCoordinator(
        std::weak_ptr<OnboardingCoordinatorDelegate>(self), twoFactorCoordinator_);
    if (!onboardingCoordinator_) {
        return;
    }
    if (parts_.hasCurrentUser && parts_.hasCurrentUser()) {
        onboardingCoordinator_->continueAfterSignIn();
    } else {
        onboardingCoordinator_->showStartScreen();
    }
}

void AppCoordinator::onboardingDidFinish() {
    onboardingCoordinator_.reset();
    twoFactorCoordinator_.reset();
    if (parts_.userLocationUpdateStep) {
        parts_.userLocationUpdateStep();
    }
    auto methods = parts_.storedTwoFactorMethods ? parts_.storedTwoFactorMethods() : std::nullopt;
    if (methods) {
        std::weak_ptr<AppCoordinator> weak = weak_from_this();
        offerAlternative2FAMethod(*methods, [weak] {
            if (auto self = weak.lock()) {
                self->showPopover();
            }
        });
    } else {
        showPopover();
    }
}

void AppCoordinator::offerAlternative2FAMethod(const std::vector<TwoFactorAuthMethod>& methods,
                                               std::function<void()> completion) {
    std::size_t enabledCount = 0;
    for (const auto& method : methods) {
        enabledCount += method.enabled ? 1 : 0;
    }
    if (parts_.appSettings->suggestToSetupAlternative2FAMethod() && !methods.empty() && enabledCount == 1) {
        std::optional<TwoFactorAuthMethod> candidate;
        for (const auto& method : methods) {
            if (!method.enabled) {
                candidate = method;
                break;
            }
        }
        if (candidate) {
            parts_.appSettings->setSuggestToSetupAlternative2FAMethod(false);
            std::weak_ptr<AppCoordinator> weak = weak_from_this();
            TwoFactorAlert alert;
            alert.title = localizedString("2fa_enable_alternative_method_title");
            alert.subtitle = localizedString("2fa_enable_alternative_method_subtitle");
            alert.primaryTitle = alternativeMethodActionTitle(candidate->method);
            alert.primaryAction = [weak, method = *candidate] {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->track(TallyraCategory::twoFA, TallyraAction::enableAlternativeTwoFAMethodPrompt,
                            method.rawValue(), TallyraTwoFactorAction::setupAlternativeMethod);
                self->twoFactorCoordinator_ = self->parts_.screens->makeTwoFactorCoordinator(
                    std::weak_ptr<TwoFactorCoordinatorDelegate>(self));
                self->parts_.screens->setupTwoFactorMethod(self->twoFactorCoordinator_, method);
            };
            alert.secondaryTitle = localizedString("2fa_enable_alternative_method_skip_action_title");
            alert.secondaryAction = [weak, method = *candidate] {
                if (auto self = weak.lock()) {
                    self->track(TallyraCategory::twoFA, TallyraAction::enableAlternativeTwoFAMethodPrompt,
                                method.rawValue(), TallyraTwoFactorAction::skipAlternativeMethodSetup);
                }
            };
            parts_.screens->presentTwoFactorAlert(alert);
            return;
        }
    }
    if (completion) {
        completion();
    }
}

void AppCoordinator::showAlternativeMethodEnabledAlert() {
    TwoFactorAlert alert;
    alert.parent = TwoFactorAlert::Parent::preferencesWindow;
    alert.title = localizedString("2fa_alternative_method_enabled_title");
    alert.subtitle = localizedString("2fa_alternative_method_enabled_subtitle");
    alert.primaryTitle = localizedString("2fa_alternative_method_enabled_action_title");
    parts_.screens->presentTwoFactorAlert(alert);
    if (parts_.refreshTwoFactorMethods) {
        parts_.refreshTwoFactorMethods();
    }
}

void AppCoordinator::openPreferences(const std::optional<std::vector<ForcedOrganizationSetting>>& enabledSettings,
                                     const std::optional<std::vector<ForcedOrganizationSetting>>& disabledSettings) {
    if (!enabledSettings) {
        showForcedSettingsChanges(std::nullopt);
        return;
    }
    showForcedSettingsChanges(OrganizationSettingsChange{*enabledSettings, disabledSettings.value_or(
                                                                              std::vector<ForcedOrganizationSetting>{})});
}

void AppCoordinator::openPreferences() {
    if (preferencesCoordinator_) {
        preferencesCoordinator_->showWindow();
        return;
    }
    preferencesCoordinator_ =
        parts_.screens->makePreferencesCoordinator(std::weak_ptr<PreferencesCoordinatorDelegate>(shared_from_this()));
    if (preferencesCoordinator_) {
        preferencesCoordinator_->start();
    }
    closePopover();
}

void AppCoordinator::showForcedSettingsChanges(const std::optional<OrganizationSettingsChange>& change) {
    if (!change) {
        openPreferences();
        return;
    }
    closePopover();
    parts_.screens->showForcedSettingsChanges(
        *change, std::weak_ptr<ForcedSettingsChangesActionsHandlerDelegate>(shared_from_this()));
}

void AppCoordinator::twoFactorCoordinatorDidFinish() {
    if (parts_.hasCurrentUser && parts_.hasCurrentUser()) {
        twoFactorCoordinator_.reset();
    }
}

// Released, not kept: a kept coordinator would answer every later status-item click with
// its (closed) window, and the popover could never be reached again.
void AppCoordinator::preferencesCoordinatorDidFinish() {
    preferencesCoordinator_.reset();
}

void AppCoordinator::didLogout() {
    if (parts_.stopConnection) {
        parts_.stopConnection();
    }
    closePopover();
    showOnboarding();
}

void AppCoordinator::willQuit() {
    closePopover();
}

void AppCoordinator::twoFactorAuthMethodsDidChange() {
    if (onboardingCoordinator_) {
        return;
    }
    if (auto methods = parts_.storedTwoFactorMethods ? parts_.storedTwoFactorMethods() : std::nullopt) {
        offerAlternative2FAMethod(*methods);
    }
}

void AppCoordinator::twoFactorAlternativeMethodDidSetup() {
    showAlternativeMethodEnabledAlert();
}

} // namespace velmora
