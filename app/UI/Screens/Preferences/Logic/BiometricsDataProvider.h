#pragma once

#include "LocalDatabase/Stores/OrganizationSettingsRepository.h"
#include "UI/Screens/Preferences/Logic/SettingsItems.h"

#include <functional>
#include <memory>

namespace velmora {

// The five things the Biometrics tab's rows can ask for.
class BiometricsDataProviderDelegate {
public:
    virtual ~BiometricsDataProviderDelegate() = default;
    virtual void enableBiometrics() = 0;
    virtual void disableBiometrics() = 0;
    virtual void enablePasscode() = 0;
    virtual void disablePasscode() = 0;
    virtual void changePasscode() = 0;
};

// The Biometrics tab's rows, from three facts read each time: whether the machine offers
// biometrics (never, on Linux: the passcode rows are shown), whether a passcode is stored,
// and whether the organization requires local authentication.
class BiometricsDataProvider : public std::enable_shared_from_this<BiometricsDataProvider> {
public:
    struct Dependencies {
        std::function<bool()> biometricsAvailable;
        std::function<bool()> hasPasscode;
        std::shared_ptr<OrganizationSettingsRepository> organizationSettingsRepository;
    };

    explicit BiometricsDataProvider(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    std::weak_ptr<BiometricsDataProviderDelegate> delegate;

    std::vector<settings::Item> items();

private:
    std::function<void(bool)> action(void (BiometricsDataProviderDelegate::*operation)());

    Dependencies dependencies_;
};

} // namespace velmora
