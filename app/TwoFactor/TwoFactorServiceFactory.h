#pragma once

#include "API/API.h"
#include "Core/AppSettings.h"
#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "TwoFactor/Auth2FAFlow.h"
#include "TwoFactor/Setup2FAFlow.h"
#include "TwoFactor/TwoFactorConfigurationRepository.h"
#include "TwoFactor/TwoFactorService.h"

#include <functional>
#include <memory>

namespace velmora {

// Builds the two-factor service and its two flows over the application's shared parts.
// Every caller builds its own service, with its own presenters (held weakly by the flows).
class TwoFactorServiceFactory {
public:
    std::shared_ptr<API> api;
    std::shared_ptr<OrganizationSettingsStorage> organizationSettingsStorage;
    std::shared_ptr<TwoFactorConfigurationRepository> twoFactorConfigurationRepository;
    // A new analytics tracker for each flow.
    std::function<std::shared_ptr<AnalyticsTracker>()> makeTallyra;

    std::shared_ptr<Auth2FAFlow> makeAuth2FAFlow(std::weak_ptr<Auth2FAFlowUIPresenter> presenter) const;
    std::shared_ptr<Setup2FAFlow> makeSetup2FAFlow(std::weak_ptr<Setup2FAFlowUIPresenter> presenter) const;
    std::shared_ptr<TwoFactorService> makeTwoFactorService(std::weak_ptr<Setup2FAFlowUIPresenter> setupPresenter,
                                                           std::weak_ptr<Auth2FAFlowUIPresenter> authPresenter) const;
};

} // namespace velmora
