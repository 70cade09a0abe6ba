/*
 * Keeps the push connection in step with the session and turns incoming events into work. An
 * authentication notice leads to start(), which installs the service's callbacks and connects;
 * messages then pass through handleMessage and handleEvent to the action table. A dropped
 * connection is retried unless isDisconnecting says that logout closed it. make() only registers
 * the observers, so without an authentication notice the connection begins with a direct call to
 * start(). Callbacks hold the updater weakly, so whoever calls make() must keep the returned
 * pointer.
 */
#include "Sync/MQTTDataUpdater.h"

#include "Auth/UserSessionManager.h"
#include "Core/Logger/LogFactory.h"
#include "Core/Logger/Logger.h"
#include "Core/NotificationNames.h"
#include "Sync/DSPRulesSetUpdateManager.h"
#include "Sync/OrganizationSettingsUpdateManager.h"
#include "Sync/ServerBundlesUpdateManager.h"
#include "Sync/ThreatBlockDNSServersUpdateManager.h"
#include "Sync/UserServicesCredentialsUpdateManager.h"
#include "Sync/UserServicesUpdateManager.h"

#include "platform/concurrency/DispatchQueue.h"

#include <any>
#include <unordered_map>

namespace velmora {

namespace {

Logger& log() { return *LogFactory::sharedLogger(); }

// The closure shares ownership of the manager, which therefore lives at least as long as the
// closure. A null manager gives a closure that does nothing, not an empty function.
template <typename Manager>
std::function<void()> forcing(const std::shared_ptr<Manager>& manager) {
    return [manager] {
        if (manager) manager->update(true);
    };
}

} // namespace

MQTTDataUpdater::Managers MQTTDataUpdater::Managers::of(
    const std::shared_ptr<ServerBundlesUpdateManager>& servers, const std::shared_ptr<UserServicesUpdateManager>& userServices,
    const std::shared_ptr<OrganizationSettingsUpdateManager>& organizationSettings,
    const std::shared_ptr<ThreatBlockDNSServersUpdateManager>& threatBlockDNSServers,
    const std::shared_ptr<UserServicesCredentialsUpdateManager>& userServicesCredentials,
    const std::shared_ptr<DSPRulesSetUpdateManager>& dspRulesSet) {
    // The values are matched to the fields of Managers by position. All the fields have the same
    // type, so a swapped pair would still compile and refresh the wrong data.
    return Managers{forcing(servers),
                    forcing(userServices),
                    forcing(organizationSettings),
                    forcing(threatBlockDNSServers),
                    forcing(userServicesCredentials),
                    forcing(dspRulesSet)};
}

// Both closures keep the manager alive and call through it without a test, so it must not be null.
// The stored user is looked up on every call, so start() sees the state at that moment.
MQTTDataUpdater::Session MQTTDataUpdater::Session::of(const std::shared_ptr<UserSessionManager>& manager) {
    return Session{[manager] { return manager->sessionUsersStorage()->currentUser().has_value(); },
                   [manager](bool initiatedByUser) { manager->logout(initiatedByUser); }};
}

// The table is built once, on the first call, and then only read. An event type outside it gives
// no value, which handleEvent ignores, so a new kind of event has no effect until it gets a row
// here.
std::optional<MQTTDataUpdater::Action> MQTTDataUpdater::action(const std::string& eventType) {
    static const std::unordered_map<std::string, Action> table = {
        {"quillon_crewvane.gateway.created", Action::updateServers},
        {"quillon_crewvane.gateway.removed", Action::updateServers},
        {"quillon_crewvane.gateway.updated", Action::updateServers},
        {"quillon_crewvane.server.activated", Action::updateServers},
        {"quillon_crewvane.server.created", Action::updateServers},
        {"quillon_crewvane.server.gateway_attached", Action::updateServers},
        {"quillon_crewvane.server.gateway_detached", Action::updateServers},
        {"quillon_crewvane.server.removed", Action::updateServers},
        {"quillon_crewvane.server.updated", Action::updateServers},
        {"quillon_crewvane.team.gateway_attached", Action::updateServers},
        {"quillon_crewvane.team.gateway_detached", Action::updateServers},
        {"quillon_crewvane.team.member_attached", Action::updateServers},
        {"quillon_crewvane.team.member_detached", Action::updateServers},
        {"quillon_crewvane.subscription.created", Action::updateUserServices},
        {"quillon_crewvane.subscription.renewed", Action::updateUserServices},
        {"quillon_crewvane.subscription.updated", Action::updateUserServices},
        {"quillon_crewvane.setting.saved", Action::updateOrganizationSettings},
        {"quillon_crewvane.member.suspended", Action::logout},
        {"quillon_crewvane.member.removed", Action::logout},
        {"quillon_crewvane.member.deactivated", Action::logout},
        {"quillon_crewvane.member.logout", Action::logout},
        {"quillon_crewvane.member.activated", Action::updateServersAndUserServices},
        {"quillon_crewvane.dns_server.updated", Action::updateThreatBlockDNSServers},
        {"quillon_crewvane.member.service_credentials_changed", Action::updateUserServicesCredentials},
        {"quillon_crewvane.device_security_posture.rules.updated", Action::updateDSPRules},
        {"quillon_crewvane.device_security_posture.device.confirmed", Action::confirmDSPDevice},
    };
    auto found = table.find(eventType);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

MQTTDataUpdater::MQTTDataUpdater(Managers managers_, Session session, std::shared_ptr<MQTTService> service)
    : managers(std::move(managers_)), userSessionManager(std::move(session)), mqttService(std::move(service)) {}

// Construction takes two steps because weak_from_this() gives an empty pointer until a shared_ptr
// owns the object. Observers registered in the constructor would never reach the updater.
std::shared_ptr<MQTTDataUpdater> MQTTDataUpdater::make(Managers managers, Session session, std::shared_ptr<MQTTService> service) {
    std::shared_ptr<MQTTDataUpdater> updater(new MQTTDataUpdater(std::move(managers), std::move(session), std::move(service)));
    updater->addObservers();
    return updater;
}

void MQTTDataUpdater::addObservers() {
    std::weak_ptr<MQTTDataUpdater> weak = weak_from_this();
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(NotificationName::didAuthenticateNotificationKey, platform::DispatchQueue::main(),
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock()) self->start();
                                            }));
    observers_.push_back(center.addObserver(NotificationName::didLogoutNotificationKey, platform::DispatchQueue::main(),
                                            [weak](const platform::Notification&) {
                                                if (auto self = weak.lock()) self->logoutObserved();
                                            }));
}

void MQTTDataUpdater::logoutObserved() {
    if (!mqttService) return;
    // No retry may connect after a logout, whatever the state: a scheduled one is cancelled.
    if (mqttService->retrier) mqttService->retrier->reset();
    auto client = mqttService->client;
    if (!client || !client->connection) return;
    auto state = client->connection->state();
    // The flag is raised only when there is an open or starting connection to close. Raised in
    // another state, with no disconnect callback to clear it, it would stay set and make
    // handleDisconnect skip the retry after the next real drop.
    if (state == platform::MqttState::connected || state == platform::MqttState::connecting) {
        // Set before the call, so the callback finds it even if it runs inside disconnect().
        isDisconnecting = true;
        mqttService->disconnect();
    }
}

void MQTTDataUpdater::start() {
    // An unset function counts as no user, since calling an empty std::function would throw.
    if (!userSessionManager.hasStoredUser || !userSessionManager.hasStoredUser()) return;
    if (!mqttService) return;
    std::weak_ptr<MQTTDataUpdater> weak = weak_from_this();
    // The callbacks must be in place before connect(): the service hands didReceiveMessage and
    // didDisconnect to its client when the opt-in ends, and a later change would wait for the next
    // complete opt-in.
    mqttService->didReceiveMessage = [weak](const std::optional<MQTTNotification>& notification, const std::optional<std::string>& error) {
        if (auto self = weak.lock()) self->handleMessage(notification, error);
    };
    mqttService->didDisconnect = [weak](const std::optional<std::string>& error) {
        if (auto self = weak.lock()) self->handleDisconnect(error);
    };
    mqttService->didConnect = [] { log().info("[MQTT] Did connect to MQTT server"); };
    mqttService->connect();
}

void MQTTDataUpdater::handleDisconnect(const std::optional<std::string>& error) {
    if (error) {
        log().info("[MQTT] Disconnected from MQTT server with error: " + *error);
    } else {
        log().info("[MQTT] Disconnected from MQTT server");
    }
    // The flag covers one disconnect. After a logout it is true, so this call clears it and
    // returns; if the connection drops after the next sign-in it is false, and the retrier runs.
    if (isDisconnecting) {
        isDisconnecting = false;
        return;
    }
    if (mqttService && mqttService->retrier) mqttService->retrier->retry();
}

void MQTTDataUpdater::handleMessage(const std::optional<MQTTNotification>& notification, const std::optional<std::string>& error) {
    std::optional<std::string> type = notification ? notification->eventType() : std::nullopt;
    if (error) {
        log().info("[MQTT] Did receive MQTT notification with error: " + *error);
    } else {
        log().info("[MQTT] Did receive MQTT notification " + (type ? *type : std::string("nil")));
    }
    // An error does not stop the event: if a notification comes with it, its action still runs.
    // Without a notification the type is empty and handleEvent returns at once.
    handleEvent(type, notification);
}

void MQTTDataUpdater::handleEvent(const std::optional<std::string>& type, const std::optional<MQTTNotification>& notification) {
    if (!type) return;
    auto found = action(*type);
    if (!found) return;
    // Managers filled in without of() may leave functions unset; those refreshes are skipped.
    auto force = [](const std::function<void()>& manager) {
        if (manager) manager();
    };
    switch (*found) {
    case Action::updateServers:
        log().info("[MQTT] Initiating servers update based on received MQTT notification");
        force(managers.servers);
        break;
    case Action::updateUserServices:
        log().info("[MQTT] Initiating user services update based on received MQTT notification");
        force(managers.userServices);
        break;
    case Action::updateOrganizationSettings:
        log().info("[MQTT] Initiating organization settings update based on received MQTT notification");
        force(managers.organizationSettings);
        // The refresh is forced in any case. The notification is posted in addition, when the
        // event itself already carries the setting as switched off.
        if (disablesDSP(notification)) platform::NotificationCenter::defaultCenter().post(NotificationName::didDisableDSPKey);
        break;
    case Action::logout: {
        log().info("[MQTT] Logging out user based on received MQTT notification");
        // After the message has been handled and acknowledged.
        std::weak_ptr<MQTTDataUpdater> weak = weak_from_this();
        // The weak pointer is locked when the block runs, so a logout queued for a destroyed
        // updater is dropped. The false says that the user did not ask for it.
        platform::DispatchQueue::main()->async([weak] {
            auto self = weak.lock();
            if (self && self->userSessionManager.logout) self->userSessionManager.logout(false);
        });
        break;
    }
    case Action::updateServersAndUserServices:
        log().info("[MQTT] Initiating servers and user services update based on received MQTT notification");
        force(managers.servers);
        force(managers.userServices);
        break;
    case Action::updateThreatBlockDNSServers:
        log().info("[MQTT] Initiating ThreatBlock DNS servers update based on received MQTT notification");
        force(managers.threatBlockDNSServers);
        break;
    case Action::updateUserServicesCredentials:
        log().info("[MQTT] Initiating user services credentials update based on received MQTT notification");
        force(managers.userServicesCredentials);
        break;
    case Action::updateDSPRules:
        log().info("[MQTT] Initiating device security posture rules update based on received MQTT notification");
        force(managers.dspRulesSet);
        break;
    case Action::confirmDSPDevice:
        log().info("[MQTT] Initiating device security posture rules update based on received MQTT notification");
        platform::NotificationCenter::defaultCenter().post(NotificationName::dspDeviceConfirmedKey);
        break;
    }
}

bool MQTTDataUpdater::disablesDSP(const std::optional<MQTTNotification>& notification) {
    if (!notification || !notification->message.data.event) return false;
    const auto& attributes = notification->message.data.event->attributes;
    if (attributes.empty()) return false;
    auto identifier = attributes.find("identifier");
    if (identifier == attributes.end()) return false;
    // The pointer form of any_cast returns null on a type mismatch, where the value form would
    // throw. The type must match exactly: a JSON 0 is stored as int64_t, so the bool cast below
    // gives null and the result is false.
    const auto* text = std::any_cast<std::string>(&identifier->second);
    if (!text) return false;
    auto value = attributes.find("value");
    if (value == attributes.end()) return false;
    const auto* flag = std::any_cast<bool>(&value->second);
    if (!flag) return false;
    // With this identifier, a value of false gives true and a value of true gives false; another
    // identifier gives false whatever the value.
    return *text == "device_security_posture" && !*flag;
}

} // namespace velmora
