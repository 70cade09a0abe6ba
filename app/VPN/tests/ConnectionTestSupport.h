/*
 * Builds the stack the connection tests run on: real storage, manager and connector around
 * scripted drivers, network state and local verification. A request enters through connect, passes
 * the authenticator unless it is a reconnect, and reaches a ScriptedDriver, whose onConnect adds
 * the address to attempts. The test then answers as that driver with failAttempt or
 * succeedAttempt, and StatusBroadcasts collects the statuses that are posted. signIn must come
 * before connect for an attempt to start, and an attempt must exist before it can be failed or
 * completed.
 */
#pragma once

#include "Core/NotificationNames.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/Stores/UserSettingsRepository.h"
#include "VPN/ConnectionManager.h"
#include "VPN/LocalVerificationRefused.h"
#include "VPN/tests/ScriptedDriver.h"
#include "VPN/tests/VPNTestSupport.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/storage/Keychain.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/storage/UserDefaults.h"
#include "testsupport/TempHome.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

// Answers with whatever status holds at the moment of the call, so a test can take the network
// away after the road is built. It begins as reachable.
class SettableReachability final : public ReachabilityProvider {
public:
    NetworkStatus currentStatus() const override { return status; }
    NetworkStatus status = NetworkStatus::reachable();
};

// Reports a set network name. The default "Office" is the key under which a successful automatic
// connection is recorded.
class FixedNetworkName final : public SSIDProviderProtocol {
public:
    std::optional<std::string> currentSSID() const override { return ssid; }
    std::optional<std::string> ssid = "Office";
};

// Lets requests through, refuses them, or holds them until the test answers.
class ScriptedAuthenticator final : public VPNAuthenticator {
public:
    // proceed and refuse answer inside the verify call, so the outcome is there when connect
    // returns. hold leaves the request open until the test calls answer.
    enum class Mode { proceed, refuse, hold };

    // Records the question and returns the flag. Neither the flag nor asked has any effect on what
    // the verify methods below do.
    bool requiresAuthentication(std::optional<std::int64_t> serverId) override {
        asked.push_back(serverId);
        return needsConfirmation;
    }
    void verifyBeforeConnectToBundles(std::optional<std::int64_t> serverId,
                                      std::weak_ptr<VPNConnectorGate> connector) override {
        verify(serverId, std::move(connector));
    }
    void verifyBeforeConnectToBundle(std::optional<std::int64_t> serverId,
                                     std::weak_ptr<VPNConnectorGate> connector) override {
        verify(serverId, std::move(connector));
    }
    // Answers a held request.
    void answer(bool confirmed) {
        auto gate = held.lock();
        if (!gate) return;
        if (!confirmed) {
            gate->connectorDidFail(std::make_exception_ptr(LocalVerificationRefused()));
            return;
        }
        try {
            // Starting may throw, for instance when there is no network or the service has
            // expired. The exception is handed back to the connector, since nothing else would
            // tell it that a confirmed request has failed.
            gate->startConnecting();
        } catch (...) {
            gate->connectorDidFail(std::current_exception());
        }
    }

    Mode mode = Mode::proceed;
    bool needsConfirmation = false;
    std::vector<std::optional<std::int64_t>> asked;
    std::vector<std::optional<std::int64_t>> verified;
    // Held weakly, so a waiting request does not keep a replaced connector alive. It keeps
    // pointing to the last connector that asked, also after an answer.
    std::weak_ptr<VPNConnectorGate> held;

private:
    void verify(std::optional<std::int64_t> serverId, std::weak_ptr<VPNConnectorGate> connector) {
        verified.push_back(serverId);
        // Must be stored before the mode is looked at, because answer reads the connector from
        // held.
        held = connector;
        if (mode == Mode::proceed) answer(true);
        if (mode == Mode::refuse) answer(false);
    }
};

// Every "vpnStatusDidChangeNotification" posted while it lives.
class StatusBroadcasts {
public:
    // The observer captures this, so the object has to stay where it was built. A notification
    // without a status is kept as invalid and not skipped, so that the number of entries equals
    // the number of posts.
    StatusBroadcasts()
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              NotificationName::vpnStatusDidChangeNotification, [this](const platform::Notification& n) {
                  std::optional<VPNStatus> status;
                  if (n.userInfo) status = n.userInfo->get<VPNStatus>(NotificationUserInfoKey::vpnStatus);
                  statuses.push_back(status.value_or(VPNStatus::invalid()));
              })) {}
    // Declared before token_, so the list exists when the observer is registered and is destroyed
    // after the token.
    std::vector<VPNStatus> statuses;

private:
    platform::ObserverToken token_;
};

// The whole road below the connection helper as the factory wires it: real database,
// user defaults and keychain in a private home, three scripted drivers.
class ConnectionRoad {
public:
    // Builds from the storage upwards, since each part takes the ones before it. The drivers,
    // journal and scripted authenticator already exist through their member initializers. The
    // fixed seed makes the list builder's random choices the same in each run.
    ConnectionRoad() {
        defaults = std::make_shared<platform::UserDefaults>(home.path() / "defaults.json");
        database = std::make_shared<LocalDatabase>(
            LocalDatabase::Options{home.path() / "support", "com.quillon.macos.crewvane", defaults});
        keychain = std::make_shared<platform::Keychain>(LocalUserServicesCredentialsStorage::keychainService);
        users = std::make_shared<LocalUsersStorage>(database);
        services = std::make_shared<LocalUserServicesStorage>(database);
        credentials = std::make_shared<LocalUserServicesCredentialsStorage>(database, keychain);
        customDNS = std::make_shared<LocalCustomDNSServersStorage>(database);
        settings = std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database, users));
        connectionLog = std::make_shared<VPNConnectionLog>(defaults, network);
        picker = std::make_shared<VPNProtocolPicker>(settings, connectionLog, network);
        listBuilder = std::make_shared<ServersListBuilder>(std::make_shared<SeededRandomSource>(3));
        // The three drivers share one journal, which keeps the order of calls across them, and one
        // list of attempted addresses. onConnect captures this, so a road must not be copied or
        // moved while its drivers are in use.
        for (const auto& driver : {ike, openVPN, ferrowave}) {
            driver->journal = journal;
            driver->onConnect = [this](const VPNConfig& config) { attempts.push_back(config.serverIp); };
        }
        vpn = VPN::make(ike, openVPN, ferrowave, settings, capture.logger);
        wire(authenticator);
    }

    // A new connector and manager over the same facade, with the given local verification.
    void wire(std::shared_ptr<VPNAuthenticator> verification) {
        auto repository = std::make_shared<UserServicesRepository>(services);
        connector = std::make_shared<VPNConnector>(VPNConnector::Parts{
            vpn, users, credentials, repository, listBuilder, picker, std::make_shared<ServersRotator>(), connectionLog,
            reachability, customDNS, std::move(verification)});
        // The profile manager shares the storage and list builder with the connector but gets a
        // protocol picker of its own.
        auto profiles = std::make_shared<VPNProfileManager>(
            vpn, users, credentials, repository, listBuilder,
            std::make_shared<VPNProtocolPicker>(settings, connectionLog, network));
        manager = ConnectionManager::make(vpn, connector, profiles);
    }

    // A member at 0°N 0°E with a VPN service valid for a day and stored credentials.
    void signIn(bool withCredentials = true) {
        B2BUser member("u1", "Ada", "ada@example.org", std::nullopt, UserLocation(0.0, 0.0, "Nowhere", "NW"), "NW", false);
        setService(platform::Clock::shared()->now() + std::chrono::hours(24), std::nullopt);
        database->write([&](DatabaseConnection* c) {
            users->replaceUser(c, member);
            if (withCredentials) {
                credentials->replaceCredentials(c, clientapi::UserServicesCredentials(1, "member", "secret"));
            }
        });
    }
    // Replaces the stored services with a single VPN service. Without a date it counts as expired
    // even if ignoreExpiresAt is true, while a past date together with true still connects.
    void setService(std::optional<platform::WallTime> expiresAt, std::optional<bool> ignoreExpiresAt) {
        clientapi::UserService vpnService(1, expiresAt, ignoreExpiresAt, clientapi::Service(1, std::nullopt, "VPN", "vpn"));
        database->write([&](DatabaseConnection* c) { services->replaceUserServices(c, std::vector{vpnService}); });
    }
    void dropService() {
        database->write([&](DatabaseConnection* c) { services->replaceUserServices(c, std::nullopt); });
    }

    // One address of one technology; `north` degrees from the member (one 100-km bucket each).
    static clientapi::TechnologyIp address(int64_t id, double north) {
        return clientapi::TechnologyIp(id, "10.0.0." + std::to_string(id), 4, clientapi::Location(north, 0.0),
                                       "key" + std::to_string(id), "100.64.0." + std::to_string(id),
                                       "s" + std::to_string(id) + ".example");
    }
    // Gateway 42: Ferrowave A (10.0.0.1), IKEv2 B (.2, near) and C (.3, farther), UDP (.4), TCP (.5).
    static clientapi::ServerBundle gateway(std::vector<clientapi::TechnologyIp> ferrowaveAddresses = {address(1, 0.5)}) {
        using clientapi::Technology;
        using Addresses = std::vector<clientapi::TechnologyIp>;
        return clientapi::ServerBundle(42, "gw-42", "Gateway", "private", std::nullopt,
                                       std::vector<Technology>{
                                           Technology("ferrowave", "f.example", std::move(ferrowaveAddresses)),
                                           Technology("ikev2_ipsec", "i.example", Addresses{address(2, 0.0), address(3, 2.0)}),
                                           Technology("openvpn_udp", "u.example", Addresses{address(4, 1.0)}),
                                           Technology("openvpn_tcp", "t.example", Addresses{address(5, 1.0)})});
    }

    // With isReconnect false the request goes through the authenticator first; with true it goes
    // straight to the connector.
    void connect(const clientapi::ServerBundle& bundle = gateway(), bool isReconnect = false) {
        manager->connectToBundle(bundle, std::nullopt, std::nullopt, isReconnect);
    }

    // The driver of the attempt under way.
    std::shared_ptr<ScriptedDriver> driverOf(const VPNConfig& config) {
        switch (config.serverProtocol) {
        case clientapi::ServerProtocol::ikev2: return ike;
        case clientapi::ServerProtocol::ferrowave: return ferrowave;
        // UDP and TCP are two protocols of the same driver.
        default: return openVPN;
        }
    }
    // Reads the journal to its end, so the latest connect wins and later entries such as
    // deleteProfile are passed over. The result is null if nothing has connected yet or the
    // journal was cleared after the last connect.
    std::shared_ptr<ScriptedDriver> lastDriver() {
        std::shared_ptr<ScriptedDriver> latest;
        for (const auto& entry : *journal) {
            if (entry == "IKEv2.connect") latest = ike;
            if (entry == "OpenVPN.connect") latest = openVPN;
            if (entry == "Ferrowave.connect") latest = ferrowave;
        }
        return latest;
    }
    // The attempt under way fails as a driver reports it: connecting, disconnected, then
    // the failure report (from the SDK's own thread when asked).
    void failAttempt(std::optional<VPNError> error = std::nullopt) {
        auto driver = lastDriver();
        auto& config = driver->connects.back();
        driver->report(VPNStatus::connecting(42, config.serverIp, config.serverHostname, config.serverProtocol));
        driver->report(VPNStatus::disconnected(42, config.serverIp, config.serverHostname, config.serverProtocol));
        driver->fail(error);
        // The connector's reaction to the failure waits on the main queue. After this drain the
        // next attempt has started, a pause has begun or the sequence has ended, so calls can
        // follow one another in a loop.
        platform::RunLoop::drainMainQueue();
    }
    // Has the same precondition as failAttempt but does not drain the main queue, as reports made
    // on the test's own thread are handled during the call.
    void succeedAttempt() {
        auto driver = lastDriver();
        auto& config = driver->connects.back();
        driver->report(VPNStatus::connecting(42, config.serverIp, config.serverHostname, config.serverProtocol));
        driver->report(VPNStatus::connected(42, config.serverIp, config.serverHostname, config.serverProtocol, "1.2.3.4",
                                            "100.64.0.2"));
    }

    std::vector<std::string> infoLines(const std::string& prefix) const {
        std::vector<std::string> result;
        for (const auto& line : capture.logger->texts("info")) {
            // rfind with position 0 can match only at the start of the line, so a line that has
            // the prefix further in is left out. Lines are kept in logged order and add up over
            // the road's life.
            if (line.rfind(prefix, 0) == 0) result.push_back(line);
        }
        return result;
    }

    // Declared first and so destroyed last, which keeps the directory in place while the database
    // and the defaults that live in it are closed.
    testsupport::TempHome home;
    VPNLogCapture capture;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<LocalDatabase> database;
    std::shared_ptr<platform::Keychain> keychain;
    std::shared_ptr<LocalUsersStorage> users;
    std::shared_ptr<LocalUserServicesStorage> services;
    std::shared_ptr<LocalUserServicesCredentialsStorage> credentials;
    std::shared_ptr<LocalCustomDNSServersStorage> customDNS;
    std::shared_ptr<UserSettingsRepository> settings;
    std::shared_ptr<FixedNetworkName> network = std::make_shared<FixedNetworkName>();
    std::shared_ptr<SettableReachability> reachability = std::make_shared<SettableReachability>();
    std::shared_ptr<ScriptedAuthenticator> authenticator = std::make_shared<ScriptedAuthenticator>();
    std::shared_ptr<VPNConnectionLog> connectionLog;
    std::shared_ptr<VPNProtocolPicker> picker;
    std::shared_ptr<ServersListBuilder> listBuilder;
    std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
    // Server addresses in the order they were handed to the drivers, over all sequences of this
    // road until a test clears the list.
    std::vector<std::string> attempts;
    std::shared_ptr<ScriptedDriver> ike = std::make_shared<ScriptedDriver>("IKEv2");
    std::shared_ptr<ScriptedDriver> openVPN = std::make_shared<ScriptedDriver>("OpenVPN");
    std::shared_ptr<ScriptedDriver> ferrowave = std::make_shared<ScriptedDriver>("Ferrowave");
    std::shared_ptr<VPN> vpn;
    std::shared_ptr<VPNConnector> connector;
    std::shared_ptr<ConnectionManager> manager;
};

} // namespace velmora::testing
