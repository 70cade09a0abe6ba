#include "Sync/UserLocationUpdateManager.h"

#include "API/B2BEndpoint.h"
#include "API/B2BException.h"
#include "API/ModelDecoding.h"
#include "API/RequestClosures.h"
#include "Core/Logger/AppLoggerVPNWrapperLogger.h"
#include "VPN/VPNDriverProtocol.h"

#include "ClientAPISDK/Endpoint.h"

#include "Core/NotificationNames.h"

#include "platform/base/GeoDistance.h"

namespace velmora {

namespace {

bool isLocationNotKnownYet(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const B2BException& e) {
        return e.kind() == B2BException::Case::connectionLocationCannotBeFound;
    } catch (...) {
        return false;
    }
}

bool sameCoordinates(const UserLocation& a, const UserLocation& b) {
    return a.latitude == b.latitude && a.longitude == b.longitude;
}

} // namespace

// ---- OpenConnectionLocationFetcher

std::shared_ptr<OpenConnectionLocationFetcher> OpenConnectionLocationFetcher::make(ConnectionData connectionData,
                                                                                 std::shared_ptr<API> api,
                                                                                 std::shared_ptr<VPNWrapperLogger> logger,
                                                                                 Request request) {
    return std::shared_ptr<OpenConnectionLocationFetcher>(
        new OpenConnectionLocationFetcher(std::move(connectionData), std::move(api), std::move(logger), std::move(request)));
}

OpenConnectionLocationFetcher::OpenConnectionLocationFetcher(ConnectionData data, std::shared_ptr<API> api,
                                                             std::shared_ptr<VPNWrapperLogger> logger, Request request)
    : connectionData(std::move(data)), api_(std::move(api)),
      logger_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()), request_(std::move(request)) {
    if (!request_) {
        auto client = api_;
        request_ = [client](const ConnectionData& connection) {
            return requestclosures::response<UserLocation>(
                client->b2bManager, B2BEndpoint::openConnectionLocation(connection.privateIp, connection.serverIp,
                                                                        clientapi::rawValue(connection.serverProtocol)));
        };
    }
}

ResponsePromise<UserLocation> OpenConnectionLocationFetcher::fetch() {
    logger_->debug("[OpenConnectionLocationFetcherConstants] Will try to fetch location data...");
    std::weak_ptr<OpenConnectionLocationFetcher> weak = weak_from_this();
    auto logger = logger_;
    return request_(connectionData)
        .recover(platform::DispatchQueue::main(), platform::CatchPolicy::allErrors,
                 [weak, logger](std::exception_ptr error) -> ResponsePromise<UserLocation> {
                     const std::string text = failureDescription(error);
                     logger->debug("[OpenConnectionLocationFetcherConstants] Fetch request did fail. Will try to recover from: " + text);
                     auto self = weak.lock();
                     if (self && isLocationNotKnownYet(error) && self->retryCounter_ < maximumRetries) {
                         ++self->retryCounter_;
                         logger->debug("[OpenConnectionLocationFetcherConstants] Will try to recover by scheduling a retry... Attempt: " +
                                       std::to_string(self->retryCounter_));
                         self.reset();
                         return platform::after(retryDelay).then([weak, error]() -> ResponsePromise<UserLocation> {
                             // A fetcher dropped meanwhile asks nothing more: the error goes on.
                             auto again = weak.lock();
                             if (!again) return ResponsePromise<UserLocation>::rejected(error);
                             return again->fetch();
                         });
                     }
                     logger->debug("[OpenConnectionLocationFetcherConstants] Cannot recover from: " + text + ". Rethrowing..");
                     return ResponsePromise<UserLocation>::rejected(error);
                 });
}

// ---- UserLocationUpdateManager

UserLocationUpdateManager::UserLocationUpdateManager(std::shared_ptr<API> api_, std::shared_ptr<LocalUsersStorage> storage_,
                                                     std::shared_ptr<UserSessionDataProvider> sessionProvider,
                                                     std::shared_ptr<ConnectionStatusProvider> statusProvider,
                                                     std::shared_ptr<platform::UserDefaults> defaults_,
                                                     std::shared_ptr<VPNWrapperLogger> logger)
    : DataUpdateManager(DataUpdateIdentifier::userLocation, std::move(api_), std::move(storage_), std::move(defaults_)),
      userSessionDataProvider(std::move(sessionProvider)), connectionStatusProvider(std::move(statusProvider)),
      log_(logger ? std::move(logger) : AppLoggerVPNWrapperLogger::shared()) {}

void UserLocationUpdateManager::start() {
    DataUpdateManager::start();
    observe<UserLocationUpdateManager>(NotificationName::didAuthenticateNotificationKey,
                                       [](UserLocationUpdateManager& self, const platform::Notification&) { self.update(true); });
    observe<UserLocationUpdateManager>(NotificationName::appStateDidChange,
                                       [](UserLocationUpdateManager& self, const platform::Notification&) { self.update(false); });
}

bool UserLocationUpdateManager::canUpdate() const {
    if (!userSessionDataProvider->sessionUsersStorage()->currentUser()) return false;
    auto summary = connectionStatusProvider->currentConnectionInfo();
    if (summary.status == ConnectionStatusSummary::Status::notConnected) return true;
    return summary.status == ConnectionStatusSummary::Status::connected && summary.connectionData.has_value();
}

platform::Promise<UserLocationUpdateManager::Outcome> UserLocationUpdateManager::fetch() {
    auto summary = connectionStatusProvider->currentConnectionInfo();
    auto outcome = [](const std::optional<clientapi::Response<UserLocation>>& received) { return Outcome::from(received); };
    if (summary.status != ConnectionStatusSummary::Status::connected) {
        log_->info("[UserLocationUpdateManager] User is not connected. Will fetch location data.");
        auto response = insightsRequest ? insightsRequest()
                                        : requestclosures::response<UserLocation>(api->clientAPI->ipManager,
                                                                                  clientapi::Endpoint::ipInsights(std::nullopt));
        return response.map(outcome);
    }
    log_->info("[UserLocationUpdateManager] User is connected. Will fetch location data.");
    if (!summary.connectionData) return platform::Promise<Outcome>::rejected(Error());
    auto fetcher = OpenConnectionLocationFetcher::make(*summary.connectionData, api, log_, openConnectionRequest);
    // The fetcher is kept on the main queue, where the engine also ends the refresh.
    std::weak_ptr<DataUpdateManager> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, fetcher] {
        if (auto self = std::static_pointer_cast<UserLocationUpdateManager>(weak.lock())) self->fetcher_ = fetcher;
    });
    return fetcher->fetch().map(outcome);
}

void UserLocationUpdateManager::store(const std::optional<UserLocation>& location) {
    auto users = userSessionDataProvider->sessionUsersStorage();
    auto user = users->currentUser();
    if (!user) return;
    const std::optional<UserLocation> old = user->location;
    storage->database->write([&](DatabaseConnection* connection) { storage->updateUserLocation(connection, location); });
    if (!old && !location) return;

    const std::optional<std::string> oldCountry = old ? old->country : std::nullopt;
    const std::optional<std::string> newCountry = location ? location->country : std::nullopt;
    auto& center = platform::NotificationCenter::defaultCenter();
    if (oldCountry != newCountry) {
        log_->info("[UserLocationUpdateManager] User country has changed.");
        center.post(NotificationName::userCountryDidChangeKey);
    }
    if (old && location && sameCoordinates(*old, *location)) return;
    log_->info("[UserLocationUpdateManager] User location has changed.");
    if (!old || !location) {
        center.post(NotificationName::userLocationDidChangeNotificationKey);
        return;
    }
    std::optional<double> distance;
    if (old->latitude && old->longitude && location->latitude && location->longitude)
        distance = platform::GeoDistance::metres(*old->latitude, *old->longitude, *location->latitude, *location->longitude);
    platform::UserInfo info;
    info.set(NotificationUserInfoKey::distance, distance);
    center.post(NotificationName::userLocationDidChangeNotificationKey, {}, info);
}

void UserLocationUpdateManager::didUpdate() {
    DataUpdateManager::didUpdate();
    fetcher_.reset();
    log_->info("[UserLocationUpdateManager] User location has been updated.");
}

void UserLocationUpdateManager::didFailToUpdate() {
    DataUpdateManager::didFailToUpdate();
    fetcher_.reset();
    log_->info("[UserLocationUpdateManager] Failed to update user location.");
}

} // namespace velmora
