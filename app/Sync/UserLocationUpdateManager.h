#pragma once

#include "API/RequestClosures.h"
#include "Auth/UserSessionDataProvider.h"
#include "VPN/ConnectionStatusProvider.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "Sync/DataUpdateManager.h"
#include "VPN/ConnectionData.h"
#include "Models/UserLocation.h"
#include "Core/Logger/VPNWrapperLogger.h"

#include "platform/concurrency/Promise.h"

#include <memory>
#include <optional>

namespace velmora {

// Asks the service where an open VPN connection is located. The service may not know
// yet: that answer is asked again up to three times, 300 s apart.
class OpenConnectionLocationFetcher final : public std::enable_shared_from_this<OpenConnectionLocationFetcher> {
public:
    using Request = std::function<ResponsePromise<UserLocation>(const ConnectionData&)>;

    // request: the application endpoint for an open connection's location (tests may replace it).
    static std::shared_ptr<OpenConnectionLocationFetcher> make(ConnectionData connectionData, std::shared_ptr<API> api,
                                                               std::shared_ptr<VPNWrapperLogger> logger, Request request = nullptr);

    ResponsePromise<UserLocation> fetch();

    const ConnectionData connectionData;
    int retryCounter() const { return retryCounter_; }

    static constexpr int maximumRetries = 3;
    static constexpr auto retryDelay = std::chrono::seconds(300);

private:
    OpenConnectionLocationFetcher(ConnectionData connectionData, std::shared_ptr<API> api,
                                  std::shared_ptr<VPNWrapperLogger> logger, Request request);

    std::shared_ptr<API> api_;
    std::shared_ptr<VPNWrapperLogger> logger_;
    Request request_;
    int retryCounter_ = 0;
};

// The signed-in member's location as the service sees it (country and coordinates), kept
// with the stored member: from the address insights while not connected, from the open
// connection's location while connected. Posts "userCountryDidChangeKey" when the country
// changed and "userLocationDidChangeNotificationKey" (with "distanceKey" in metres when
// both ends have coordinates) when the coordinates did.
class UserLocationUpdateManager final : public DataUpdateManager<UserLocation, LocalUsersStorage> {
public:
    UserLocationUpdateManager(std::shared_ptr<API> api, std::shared_ptr<LocalUsersStorage> storage,
                              std::shared_ptr<UserSessionDataProvider> userSessionDataProvider,
                              std::shared_ptr<ConnectionStatusProvider> connectionStatusProvider,
                              std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard(),
                              std::shared_ptr<VPNWrapperLogger> logger = nullptr);

    const std::shared_ptr<UserSessionDataProvider> userSessionDataProvider;
    const std::shared_ptr<ConnectionStatusProvider> connectionStatusProvider;
    const std::shared_ptr<OpenConnectionLocationFetcher>& openConnectionLocationFetcher() const { return fetcher_; }

    // Tests replace the two requests; the real ones go through the API object.
    std::function<ResponsePromise<UserLocation>()> insightsRequest;
    OpenConnectionLocationFetcher::Request openConnectionRequest;

    void start() override;
    bool isPeriodic() const override { return true; }
    bool canUpdate() const override;
    platform::Promise<Outcome> fetch() override;
    void store(const std::optional<UserLocation>& location) override;
    void didUpdate() override;
    void didFailToUpdate() override;

    class Error : public std::exception {
    public:
        const char* what() const noexcept override { return "failedToRetrieveConnectionInfo"; }
    };

protected:
    std::string name() const override { return "UserLocationUpdateManager"; }

private:
    std::shared_ptr<VPNWrapperLogger> log_;
    std::shared_ptr<OpenConnectionLocationFetcher> fetcher_;
};

} // namespace velmora
