#pragma once

#include "UI/App/UnavailableScreensFactory.h"

#include <memory>

namespace velmora {

class CoreFactory;
class TwoFactorService;

// The program's screens: the real onboarding (sign-in included) and two-factor screens over
// the application core; the screens that are not built yet keep their stand-ins.
class ApplicationScreensFactory : public UnavailableScreensFactory {
public:
    explicit ApplicationScreensFactory(CoreFactory& core);

    std::shared_ptr<TwoFactorCoordinatorProtocol> makeTwoFactorCoordinator(
        std::weak_ptr<TwoFactorCoordinatorDelegate> delegate) override;
    std::shared_ptr<OnboardingCoordinatorProtocol> makeOnboardingCoordinator(
        std::weak_ptr<OnboardingCoordinatorDelegate> delegate,
        std::shared_ptr<TwoFactorCoordinatorProtocol> twoFactorPresenter) override;
    void setupTwoFactorMethod(std::shared_ptr<TwoFactorCoordinatorProtocol> coordinator, const TwoFactorAuthMethod& method) override;
    void presentTwoFactorAlert(const TwoFactorAlert& alert) override;

private:
    // A two-factor service whose flows show their screens through these presenters.
    std::shared_ptr<TwoFactorService> makeTwoFactorService(std::weak_ptr<Auth2FAFlowUIPresenter> authPresenter,
                                                           std::weak_ptr<Setup2FAFlowUIPresenter> setupPresenter);

    CoreFactory& core_;
};

} // namespace velmora
