#include "Sync/TwoFactorAuthMethodsUpdateManager.h"

#include "API/RequestClosures.h"

namespace velmora {

TwoFactorAuthMethodsUpdateManager::TwoFactorAuthMethodsUpdateManager(std::shared_ptr<API> api, std::shared_ptr<TwoFactorConfigurationStorage> storage,
    std::shared_ptr<UserSessionDataProvider> provider, std::shared_ptr<Database> database,
    std::shared_ptr<platform::UserDefaults> defaults)
    : SessionDataUpdateManager(DataUpdateIdentifier::twoFactorAuthMethods, std::move(api), std::move(storage), std::move(provider),
                               std::move(database), std::move(defaults)) {}

platform::Promise<TwoFactorAuthMethodsUpdateManager::Outcome> TwoFactorAuthMethodsUpdateManager::fetch() {
    return fetchUserTwoFactorMethods(api).map([](const auto& response) { return Outcome::from(response); });
}

void TwoFactorAuthMethodsUpdateManager::replace(DatabaseConnection* connection, const std::optional<Data>& data) {
    storage->replaceAuthMethods(connection, data);
}

} // namespace velmora
