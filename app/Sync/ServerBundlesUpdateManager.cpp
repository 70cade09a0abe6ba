#include "Sync/ServerBundlesUpdateManager.h"

#include "API/RequestClosures.h"

#include <any>
#include <cstdint>

namespace velmora {

namespace {
// The distance as the location refresh posts it; a number of any width counts, a text does not.
std::optional<double> distanceOf(const platform::Notification& notification) {
    if (!notification.userInfo) return std::nullopt;
    const auto& values = notification.userInfo->values();
    auto found = values.find(NotificationUserInfoKey::distance);
    if (found == values.end()) return std::nullopt;
    const std::any& value = found->second;
    if (const auto* d = std::any_cast<double>(&value)) return *d;
    if (const auto* od = std::any_cast<std::optional<double>>(&value)) return *od;
    if (const auto* f = std::any_cast<float>(&value)) return static_cast<double>(*f);
    if (const auto* i = std::any_cast<int>(&value)) return static_cast<double>(*i);
    if (const auto* l = std::any_cast<std::int64_t>(&value)) return static_cast<double>(*l);
    return std::nullopt;
}
} // namespace

ServerBundlesUpdateManager::ServerBundlesUpdateManager(std::shared_ptr<API> api, std::shared_ptr<ServerBundlesStorage> storage,
                                                       std::shared_ptr<UserSessionDataProvider> provider,
                                                       std::shared_ptr<Database> database,
                                                       std::shared_ptr<platform::UserDefaults> defaults)
    : SessionDataUpdateManager(DataUpdateIdentifier::servers, std::move(api), std::move(storage), std::move(provider),
                               std::move(database), std::move(defaults)) {}

bool ServerBundlesUpdateManager::canUpdate() const {
    return isSignedIn() && !userSessionDataProvider->updatingUserLocation();
}

void ServerBundlesUpdateManager::start() {
    SessionDataUpdateManager::start();
    observe<ServerBundlesUpdateManager>(NotificationName::userLocationDidChangeNotificationKey,
                                        [](ServerBundlesUpdateManager& self, const platform::Notification& n) {
                                            self.userLocationDidChange(n);
                                        });
}

void ServerBundlesUpdateManager::userLocationDidChange(const platform::Notification& notification) {
    dropUpdateCallback();
    auto distance = distanceOf(notification);
    if (distance && *distance > relocationDistance) cancelTaskAndRemoveStamp();
    updateIfNeeded();
}

bool ServerBundlesUpdateManager::isServerDataFresh() const {
    if (!userSessionDataProvider->updatingUserLocation()) return false;
    auto stamp = validUntil();
    return !stamp || now() > *stamp;
}

platform::Promise<ServerBundlesUpdateManager::Outcome> ServerBundlesUpdateManager::fetch() {
    std::optional<double> lat;
    std::optional<double> lon;
    if (auto member = userSessionDataProvider->sessionUsersStorage()->currentUser(); member && member->location) {
        lat = member->location->latitude;
        lon = member->location->longitude;
    }
    return serverBundlesRequest(api, lat, lon).map([](const auto& response) { return Outcome::from(response); });
}

void ServerBundlesUpdateManager::replace(DatabaseConnection* connection, const std::optional<Data>& data) {
    storage->replaceServerBundles(connection, data);
}

} // namespace velmora
