/*
 * Assembles each onboarding screen from the stored dependencies and hands it back as a navigation
 * controller. Where a screen has a model, the model is built and wired first, then passed to
 * OnboardingStyle::makeScreen with whatever else the screen needs. The login models reach the
 * repository and the authenticator through callbacks that hold them weakly, so a request made
 * after the service has gone ends in a rejected promise. Nothing made here is kept, so every call
 * yields a new screen.
 */
#include "UI/Screens/Onboarding/OnboardingScreens.h"

#include "UI/Screens/Onboarding/AccountLoginViewController.h"
#include "UI/Screens/Onboarding/ChooseLoginViewController.h"
#include "UI/Screens/Dialogs/CriticalVersionViewController.h"
#include "UI/Screens/Onboarding/OnboardingStyle.h"
#include "UI/Screens/Onboarding/PermissionViewController.h"
#include "UI/Screens/Onboarding/SocialLoginViewController.h"
#include "UI/Screens/Onboarding/WelcomeViewController.h"

namespace velmora {

std::shared_ptr<NavigationController> OnboardingScreens::makeWelcome(Delegate delegate) {
    // The callback captures this weak pointer rather than the dependencies or this factory, so the
    // model's callback neither extends the repository's life nor relies on the factory still
    // existing.
    std::weak_ptr<OrganizationRepository> repository = dependencies_.organizationRepository;
    auto model = std::make_shared<WelcomeViewModel>(
        [repository](const std::string& organizationId) {
            if (auto strong = repository.lock()) return strong->authMethods(organizationId);
            // A rejected promise lets the caller's failure path run; the lambda must return a
            // promise even when there is no repository to ask.
            return platform::Promise<std::vector<AuthMethod>>::rejected(std::make_exception_ptr(std::runtime_error("")));
        },
        dependencies_.analytics);
    // Set before the screen is built, so the screen receives a model that already has its
    // delegate.
    model->delegate = delegate;
    return OnboardingStyle::makeScreen<WelcomeViewController>(dependencies_.organizationRepository, model,
                                                              dependencies_.appSettings,
                                                              dependencies_.predefinedOrganization);
}

std::shared_ptr<NavigationController> OnboardingScreens::makeChooseLogin(const std::vector<AuthMethod>& methods,
                                                                         Delegate delegate) {
    // There is no model in between here: the methods and the delegate go straight to the screen.
    return OnboardingStyle::makeScreen<ChooseLoginViewController>(dependencies_.organizationRepository, methods,
                                                                  delegate);
}

std::shared_ptr<NavigationController> OnboardingScreens::makeSocialLogin(AuthMethod method, bool forceLogin,
                                                                         Delegate delegate) {
    // One weak pointer serves both callbacks below, login and cancel, so they address the same
    // authenticator.
    std::weak_ptr<Authenticator> authenticator = dependencies_.authenticator;
    auto model = std::make_shared<SocialLoginViewModel>(
        method, forceLogin,
        [authenticator](const std::string& raw) {
            if (auto strong = authenticator.lock()) return strong->loginWithWebAuth(raw);
            return platform::Promise<AuthenticatorOutput>::rejected(std::make_exception_ptr(std::runtime_error("")));
        },
        [authenticator] {
            // With the authenticator gone there is no login left to stop, so cancelling quietly
            // does nothing, while the login callback has to report a failure.
            if (auto strong = authenticator.lock()) strong->cancel();
        },
        dependencies_.analytics);
    model->delegate = delegate;
    return OnboardingStyle::makeScreen<SocialLoginViewController>(dependencies_.organizationRepository, model);
}

std::shared_ptr<NavigationController> OnboardingScreens::makeAccountLogin(Delegate delegate) {
    std::weak_ptr<Authenticator> authenticator = dependencies_.authenticator;
    auto model = std::make_shared<AccountLoginViewModel>(
        [authenticator](const std::string& email, const std::string& password) {
            // The lock holds the authenticator for the length of this call only; the returned
            // promise is what carries the outcome onwards.
            if (auto strong = authenticator.lock()) return strong->login(email, password);
            return platform::Promise<AuthenticatorOutput>::rejected(std::make_exception_ptr(std::runtime_error("")));
        },
        dependencies_.analytics);
    model->delegate = delegate;
    return OnboardingStyle::makeScreen<AccountLoginViewController>(dependencies_.organizationRepository, model,
                                                                   dependencies_.appSettings, dependencies_.urlOpener);
}

std::shared_ptr<NavigationController> OnboardingScreens::makeCriticalVersion() {
    return OnboardingStyle::makeScreen<CriticalVersionViewController>();
}

std::shared_ptr<NavigationController> OnboardingScreens::makeVPNProfile(std::function<void()> onSuccess,
                                                                        std::function<void()> onFailure) {
    auto model = PermissionScreenModel::vpnProfile(dependencies_.appSettings, dependencies_.createVPNProfile);
    // Both callbacks are attached before the screen gets the model. They arrived by value, so they
    // are moved on instead of copied, and must not be used here afterwards.
    model->onSuccess = std::move(onSuccess);
    model->onFailure = std::move(onFailure);
    return OnboardingStyle::makeScreen<PermissionViewController>(model);
}

std::shared_ptr<NavigationController> OnboardingScreens::makeSystemExtension(std::function<void()> completion) {
    // Unlike the profile step, this one has a single completion, handed over while the model is
    // made.
    auto model = PermissionScreenModel::systemExtension(dependencies_.appSettings, dependencies_.activateSystemExtension,
                                                        std::move(completion));
    return OnboardingStyle::makeScreen<PermissionViewController>(model);
}

} // namespace velmora
