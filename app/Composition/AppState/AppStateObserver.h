#pragma once

#include "VPN/AppState.h"
#include "Composition/AppState/LocalNotificator.h"
#include "Core/Logger/LineLogger.h"
#include "Core/StatusNotificationsStatusProvider.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"

#include "platform/concurrency/AnyCancellable.h"
#include "platform/concurrency/DispatchWorkItem.h"
#include "platform/concurrency/Promise.h"
#include "platform/concurrency/Publisher.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

struct AppStateTransitionConfig {
    double connectionStartPostponeTime = 5.0;
    double connectionInteruptionPostponeTime = 10.0;
};

// Reacts to app-state transitions: desktop notifications about connecting, connected and
// disconnected (postponed so that short hiccups stay silent), the recent-gateway list,
// and the connection report to the service. Runs on the main queue, where the app-state
// manager publishes; its postponements are cancellable main-queue work items.
class AppStateObserver : public std::enable_shared_from_this<AppStateObserver> {
public:
    // Sends the connection report (server address, private address, protocol, smart access).
    using ConnectionReporter = std::function<platform::Promise<void>(const std::string& serverIp,
                                                                     const std::string& privateIp,
                                                                     clientapi::ServerProtocol serverProtocol,
                                                                     bool smartAccessEnabled)>;

    struct Dependencies {
        std::shared_ptr<LocalNotificator> notificator;
        std::shared_ptr<StatusNotificationsStatusProvider> appSettings;
        std::shared_ptr<UserSettingsRepository> userSettingsRepository;
        platform::Publisher<AppState> appState;
        // Absent: no connection is reported.
        ConnectionReporter reportConnection;
        // The organization settings, for the smart-access flag of the report.
        std::function<std::vector<OrganizationSetting>()> organizationSettings;
        // Whether one of the program's windows has the keyboard focus.
        std::function<bool()> isAnyWindowKey;
        AppStateTransitionConfig transitionConfig;
        std::shared_ptr<LineLogger> logger = LineLogger::shared();
    };

    explicit AppStateObserver(Dependencies dependencies);
    virtual ~AppStateObserver();

    virtual void startObserving();
    virtual void handleTransition(const AppState& from, const AppState& to);
    virtual void notifyTransition(const AppState& from, const AppState& to);
    virtual void logConnectionActivity(const AppState& state);

    bool shouldNotifyNextConnected() const { return shouldNotifyNextConnected_; }

private:
    void show(const std::string& title, const std::string& body);
    void schedule(double seconds, std::function<void(AppStateObserver&)> action);

    Dependencies deps_;
    bool shouldNotifyNextConnected_ = false;
    platform::WorkItemPtr notificationTimer_;
    std::vector<platform::AnyCancellable> subscriptions_;
    std::optional<AppState> previous_;
};

} // namespace velmora
