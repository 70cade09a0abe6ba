#pragma once

#include "Auth/LocalAuthenticator.h"
#include "UI/Screens/Preferences/Logic/BiometricsDataProvider.h"

#include <functional>
#include <memory>

namespace velmora {

class BiometricsViewInteractorDelegate {
public:
    virtual ~BiometricsViewInteractorDelegate() = default;
    virtual void reload() = 0;
};

// Runs the Biometrics tab's row actions through the local authenticator and has the rows
// rebuilt when a flow completes. Turning local authentication on also drops the password
// saved with the VPN profiles (kept while a tunnel is connected).
class BiometricsViewInteractor : public BiometricsDataProviderDelegate,
                                 public std::enable_shared_from_this<BiometricsViewInteractor> {
public:
    BiometricsViewInteractor(std::shared_ptr<LocalAuthenticator> localAuthenticator,
                             std::function<void(bool keepWhileConnected)> deleteVPNProfilePassword)
        : localAuthenticator_(std::move(localAuthenticator)), deleteVPNProfilePassword_(std::move(deleteVPNProfilePassword)) {}

    std::weak_ptr<BiometricsViewInteractorDelegate> delegate;

    void enableBiometrics() override;
    void disableBiometrics() override;
    void enablePasscode() override;
    void disablePasscode() override;
    void changePasscode() override;

private:
    std::function<void()> reloading(bool dropProfilePassword);

    std::shared_ptr<LocalAuthenticator> localAuthenticator_;
    std::function<void(bool)> deleteVPNProfilePassword_;
};

} // namespace velmora
