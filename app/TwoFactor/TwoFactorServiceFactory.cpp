#include "TwoFactor/TwoFactorServiceFactory.h"

namespace velmora {

std::shared_ptr<Auth2FAFlow> TwoFactorServiceFactory::makeAuth2FAFlow(std::weak_ptr<Auth2FAFlowUIPresenter> presenter) const {
    return std::make_shared<Auth2FAFlow>(api, makeTallyra ? makeTallyra() : nullptr, std::move(presenter));
}

std::shared_ptr<Setup2FAFlow> TwoFactorServiceFactory::makeSetup2FAFlow(std::weak_ptr<Setup2FAFlowUIPresenter> presenter) const {
    return std::make_shared<Setup2FAFlow>(api, std::make_shared<AppSettings>(),
                                          std::make_shared<OrganizationSettingsRepository>(organizationSettingsStorage),
                                          twoFactorConfigurationRepository, makeTallyra ? makeTallyra() : nullptr,
                                          std::move(presenter));
}

std::shared_ptr<TwoFactorService> TwoFactorServiceFactory::makeTwoFactorService(
    std::weak_ptr<Setup2FAFlowUIPresenter> setupPresenter, std::weak_ptr<Auth2FAFlowUIPresenter> authPresenter) const {
    auto authFlow = makeAuth2FAFlow(std::move(authPresenter));
    auto tracker = authFlow->tallyra;
    return std::make_shared<TwoFactorService>(api, std::move(authFlow), makeSetup2FAFlow(std::move(setupPresenter)),
                                              std::move(tracker));
}

} // namespace velmora
