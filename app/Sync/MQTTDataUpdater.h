#pragma once

#include "Sync/MQTTService.h"

#include "platform/concurrency/NotificationCenter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

class DSPRulesSetUpdateManager;
class OrganizationSettingsUpdateManager;
class ServerBundlesUpdateManager;
class ThreatBlockDNSServersUpdateManager;
class UserServicesCredentialsUpdateManager;
class UserServicesUpdateManager;
class UserSessionManager;

// Turns push messages into work: starts the push connection while a member is signed in,
// stops it at logout, retries it when it drops, and runs each message's event through a
// fixed table of forced refreshes, a logout or a notification. Main queue only.
class MQTTDataUpdater : public std::enable_shared_from_this<MQTTDataUpdater> {
public:
    // The six refresh managers, each as "force a refresh" (update with force, no completion).
    struct Managers {
        std::function<void()> servers;
        std::function<void()> userServices;
        std::function<void()> organizationSettings;
        std::function<void()> threatBlockDNSServers;
        std::function<void()> userServicesCredentials;
        std::function<void()> dspRulesSet;

        static Managers of(const std::shared_ptr<ServerBundlesUpdateManager>& servers,
                           const std::shared_ptr<UserServicesUpdateManager>& userServices,
                           const std::shared_ptr<OrganizationSettingsUpdateManager>& organizationSettings,
                           const std::shared_ptr<ThreatBlockDNSServersUpdateManager>& threatBlockDNSServers,
                           const std::shared_ptr<UserServicesCredentialsUpdateManager>& userServicesCredentials,
                           const std::shared_ptr<DSPRulesSetUpdateManager>& dspRulesSet);
    };

    // What is asked of the signed-in session.
    struct Session {
        std::function<bool()> hasStoredUser;
        std::function<void(bool initiatedByUser)> logout;

        static Session of(const std::shared_ptr<UserSessionManager>& manager);
    };

    enum class Action {
        updateServers,
        updateUserServices,
        updateOrganizationSettings,
        logout,
        updateServersAndUserServices,
        updateThreatBlockDNSServers,
        updateUserServicesCredentials,
        updateDSPRules,
        confirmDSPDevice,
    };
    // The action of an event type: exact, case-sensitive; none for any other text.
    static std::optional<Action> action(const std::string& eventType);

    // Creates the updater and registers its two observers.
    static std::shared_ptr<MQTTDataUpdater> make(Managers managers, Session session, std::shared_ptr<MQTTService> service);

    const Managers managers;
    const Session userSessionManager;
    const std::shared_ptr<MQTTService> mqttService;
    bool isDisconnecting = false;

    void start();
    void handleDisconnect(const std::optional<std::string>& error);
    void handleMessage(const std::optional<MQTTNotification>& notification, const std::optional<std::string>& error);
    void handleEvent(const std::optional<std::string>& type, const std::optional<MQTTNotification>& notification);

    // True when the attributes say the device-posture setting was switched off
    // ("identifier" "device_security_posture" with the JSON value false).
    static bool disablesDSP(const std::optional<MQTTNotification>& notification);

private:
    MQTTDataUpdater(Managers managers, Session session, std::shared_ptr<MQTTService> service);
    void addObservers();
    void logoutObserved();

    std::vector<platform::ObserverToken> observers_;
};

} // namespace velmora
