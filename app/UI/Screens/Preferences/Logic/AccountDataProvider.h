#pragma once

#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "Models/TwoFactorAuthMethod.h"
#include "TwoFactor/TwoFactorConfigurationRepository.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora {

// Decides the rows of the Account tab's two-factor section from the stored methods and the
// organization's requirement.
class AccountDataProvider {
public:
    // One row of the two-factor section.
    struct ViewType {
        enum class Kind { twoFactor, notification, header, enableTwoFactor };
        Kind kind = Kind::header;
        TwoFactorAuthMethod method; // twoFactor
        bool usable = true;         // twoFactor: whether its button may be used
        std::string message;        // notification

        static ViewType twoFactor(TwoFactorAuthMethod method, bool usable) {
            return {Kind::twoFactor, std::move(method), usable, {}};
        }
        static ViewType notification(std::string message) { return {Kind::notification, {}, true, std::move(message)}; }
        static ViewType header() { return {Kind::header, {}, true, {}}; }
        static ViewType enableTwoFactor() { return {Kind::enableTwoFactor, {}, true, {}}; }
        friend bool operator==(const ViewType&, const ViewType&) = default;
    };

    AccountDataProvider(std::shared_ptr<TwoFactorConfigurationRepository> twoFactorConfigurationRepository,
                        std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository)
        : twoFactorConfigurationRepository(std::move(twoFactorConfigurationRepository)),
          organizationSettingsRepository(std::move(organizationSettingsRepository)) {}

    const std::shared_ptr<TwoFactorConfigurationRepository> twoFactorConfigurationRepository;
    const std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;

    // Empty unless both an SMS and an authenticator-app method are stored. The enabled method
    // comes first; while the organization requires two-factor authentication the last
    // enabled method cannot be switched off here.
    std::vector<ViewType> makeViewTypes() const;
};

} // namespace velmora
