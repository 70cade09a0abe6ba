#include "UI/Screens/Onboarding/Logic/OnboardingCoordinator.h"

#include "Core/NotificationNames.h"
#include "Core/ServiceHosts.h"

#include "platform/concurrency/DispatchQueue.h"

namespace velmora {

using Case = NavigationScreen::Case;

OnboardingCoordinator::OnboardingCoordinator(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::shared_ptr<OnboardingCoordinator> OnboardingCoordinator::make(Dependencies dependencies) {
    std::shared_ptr<OnboardingCoordinator> coordinator(new OnboardingCoordinator(std::move(dependencies)));
    coordinator->window_ = NavigationWindow::existing();
    if (!coordinator->window_ && coordinator->dependencies_.makeWindow) {
        coordinator->window_ = coordinator->dependencies_.makeWindow();
    }
    if (coordinator->window_) {
        coordinator->window_->dataSources.add(coordinator);
        coordinator->window_->navigationDelegates.add(coordinator);
        coordinator->window_->presentingDelegate = coordinator;
    }
    coordinator->observeAppVersionStatus();
    return coordinator;
}

void OnboardingCoordinator::showWindow(const std::any&) {
    if (window_) window_->showWindow();
}

void OnboardingCoordinator::showStartScreen() {
    if (!window_) return;
    bool critical = dependencies_.appVersionStatus &&
                    dependencies_.appVersionStatus() == AppVersionCheck::Status::critical;
    window_->navigate(NavigationScreen::of(critical ? Case::criticalVersion : Case::welcome), true);
}

void OnboardingCoordinator::observeAppVersionStatus() {
    if (dependencies_.appVersionStatus) lastStatus_ = dependencies_.appVersionStatus();
    std::weak_ptr<OnboardingCoordinator> weak = weak_from_this();
    versionObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::appVersionStatusDidChangeKey, platform::DispatchQueue::main(),
        [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->appVersionStatusDidChange();
        });
}

// Only a move into or out of critical changes the screen: a supported <-> warning change
// must not throw a member in mid-step back to the welcome screen.
void OnboardingCoordinator::appVersionStatusDidChange() {
    auto status = dependencies_.appVersionStatus ? dependencies_.appVersionStatus() : AppVersionCheck::Status::supported;
    auto previous = lastStatus_;
    lastStatus_ = status;
    bool nowCritical = status == AppVersionCheck::Status::critical;
    bool wasCritical = previous == AppVersionCheck::Status::critical;
    if (nowCritical && !wasCritical) {
        showStartScreen();
    } else if (wasCritical && !nowCritical && window_ && window_->currentScreen() &&
               window_->currentScreen()->screen.kind == Case::criticalVersion) {
        showStartScreen();
    }
}

std::shared_ptr<NavigationController> OnboardingCoordinator::viewController(const NavigationScreen& screen) {
    auto& screens = dependencies_.screens;
    if (!screens) return nullptr;
    std::weak_ptr<OnboardingNavigationDelegate> self = weak_from_this();
    std::weak_ptr<OnboardingCoordinator> weak = weak_from_this();
    switch (screen.kind) {
    case Case::chooseLogin: return screens->makeChooseLogin(screen.authMethods, self);
    case Case::socialLogin: return screens->makeSocialLogin(screen.authMethod, screen.forceLogin, self);
    case Case::welcome: return screens->makeWelcome(self);
    case Case::criticalVersion: return screens->makeCriticalVersion();
    case Case::accountLogin: return screens->makeAccountLogin(self);
    case Case::vpnProfile: {
        auto next = [weak] {
            if (auto strong = weak.lock()) strong->showSystemExtensionStep();
        };
        return screens->makeVPNProfile(next, next);
    }
    case Case::systemExtension:
        return screens->makeSystemExtension([weak] {
            if (auto strong = weak.lock()) strong->finishOnboarding();
        });
    default: return nullptr;  // the two-factor coordinator's screens
    }
}

bool OnboardingCoordinator::keepsWindowAboveOthers() {
    return dependencies_.usersStorage && dependencies_.usersStorage->currentUser().has_value();
}

void OnboardingCoordinator::showLoginScreen(AuthMethod method, bool forceLogin) {
    if (!window_) return;
    if (method == AuthMethod::account) {
        window_->navigate(NavigationScreen::of(Case::accountLogin), false);
    } else {
        window_->navigate(NavigationScreen::socialLogin(method, forceLogin), false);
    }
}

bool OnboardingCoordinator::termsNeeded() {
    auto user = dependencies_.usersStorage ? dependencies_.usersStorage->currentUser() : std::nullopt;
    if (!user || !user->showTermsOfService) return false;
    return !(dependencies_.userSettingsRepository && dependencies_.userSettingsRepository->termsOfServiceAccepted());
}

void OnboardingCoordinator::continueAfterSignIn() {
    if (termsNeeded() && dependencies_.termsDialog) {
        std::weak_ptr<OnboardingCoordinator> weak = weak_from_this();
        TermsDialogActions actions;
        actions.agree = [weak] {
            if (auto self = weak.lock()) self->acceptTermsOfService();
        };
        actions.disagree = [weak] {
            if (auto self = weak.lock()) self->declineTermsOfService();
        };
        actions.closed = actions.disagree;
        actions.openTerms = [weak] {
            auto self = weak.lock();
            if (self && self->dependencies_.urlOpener) self->dependencies_.urlOpener->open(termsOfServiceURL(), [](bool) {});
        };
        termsShown_ = true;
        // Keep the dialog's presenter alive across its modal run.
        auto presenter = dependencies_.termsDialog;
        presenter->runTermsDialog(std::move(actions));
        return;
    }
    if (window_) window_->navigate(NavigationScreen::of(Case::vpnProfile), false);
}

void OnboardingCoordinator::acceptTermsOfService() {
    if (termsShown_ && dependencies_.termsDialog) dependencies_.termsDialog->endTermsDialog();
    termsShown_ = false;
    if (dependencies_.userSettingsRepository) dependencies_.userSettingsRepository->setTermsOfServiceAccepted(true);
    if (window_) window_->navigate(NavigationScreen::of(Case::vpnProfile), false);
}

void OnboardingCoordinator::declineTermsOfService() {
    if (termsShown_ && dependencies_.termsDialog) dependencies_.termsDialog->endTermsDialog();
    termsShown_ = false;
    if (dependencies_.logout) dependencies_.logout(true);
}

void OnboardingCoordinator::showSystemExtensionStep() {
    if (window_) window_->navigate(NavigationScreen::of(Case::systemExtension), true);
}

void OnboardingCoordinator::finishOnboarding() {
    auto keepAlive = shared_from_this();
    if (window_) {
        window_->resetHistory();
        window_->close();
    }
    if (auto target = delegate.lock()) target->onboardingDidFinish();
}

std::string OnboardingCoordinator::termsOfServiceURL() {
    return std::string("https://") + ServiceHosts::webHost + "/terms-of-service";
}

} // namespace velmora
