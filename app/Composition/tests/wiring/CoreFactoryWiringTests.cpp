// The program's own wiring: a CoreFactory made with its default inputs, exactly as the tray
// program makes its shared one, with nothing handed in. Only what lies outside the program is
// pointed at test copies: the home folder (VELMORA_HOME), the service's address (the
// local-service setting, a stand-in service on loopback) and the desktop bus (a private
// dbus-daemon as both the session and the system bus). Every default the factory fills in is
// what these tests look at; where a default cannot run under test the test says why.
//
// Run as root, each test runs again as an ordinary user (the tray program runs as the member)
// in a private mount namespace whose /run is empty, so the machine's own daemons (the
// always-on helper, the tunnel service, the service manager) are out of its sight: the
// factory's clients of those daemons meet none and install none.
//
// Inputs and make… factories, and where each default is covered:
//   database, defaults, tokensKeychain, credentialsKeychain, passcodeKeychain, logger,
//   localAuthenticator, vpn.database, vpn.defaults, vpn.credentialsKeychain,
//   vpn.localAuthenticator, vpn.appSettings, makeAppSettings,
//   makeLocalUserSettingsStorage, makeUserSettingsRepository,
//   makeDeviceSettingsRepository                        → StoresLiveInTheHomeFolder
//   api (APIFactory::shared over the local-service setting), currentVersion
//                                                       → RunningVersionIsTheOneTheUserAgentNames
//   launchAgentManager                                  → LaunchAtLoginSwitchIsWhatDeviceSettingsReport
//   reachability, vpn.reachabilityProvider, vpn.reachabilityObserver, vpn.ssidProvider
//                                                       → NetworkFeedIsTheKernelsNetworkMonitor
//   sleepWakeSource, vpn.workspaceStatusProvider         → SleepAndWakeComeFromLogind,
//                                                         ScreensSleepAndWakeComeFromTheScreenSaver
//   notificator                                         → NotificationsGoToTheDesktopNotificationService
//   useTunnelDrivers, vpn.ikeDriver, vpn.openVPNDriver, vpn.ferrowaveDriver, vpn.logger,
//   vpn.threatBlockConfigProvider, vpn.authenticator, updater, makeAlwaysOnVPNManager,
//   makeOrganizationSettingsRepository, makeAcknowledgedOrganizationSettingsRepository,
//   makeThreatBlockDNSServersRepository, makeUserServicesRepository,
//   makeDSPRulesSetRepository, makeDSPComplianceRepository
//                                                       → LaunchListOverTheDefaults
//   provideFerrowaveKeys, ferrowaveKeysManager, makeAppDataLoader
//                                                       → SignInDataStoresCredentialsAndAFerrowaveKeyPair
//   (the logout's token renewal on the wire)             → LogoutRenewalCarriesOnlyTheSDKsHeaders
//   (a sign-in's way out of "inactive")                  → SignInLeavesInactiveWhileTheProgramKeepsItsConnectionsOpen
//   APIFactory: shared, make, makeConfiguration, standardInputs (urlProvider and
//   trustedCertificates from the local-service setting, environment, analyticsBaseURL)
//                                                       → every test that hears the stand-in
//                                                         (HTTPS under its own CA)
//   APIFactory::tokensRefresher, standardConfiguration  → LogoutRenewalCarriesOnlyTheSDKsHeaders
//   VPNDrivers::make                                    → LaunchListOverTheDefaults
// Defaults that cannot run under test, and why:
//   updateUserDriver (empty: the package-managed updater above) — the program hands in its
//     update windows (Qt); with them the updater is PackageKit's, which asks the system's
//     package service on the machine's own system bus.
//   vpn.keychainAccessIntroduction, vpn.biometricsSetupWizard, makeBiometricsSetupWizard —
//     empty by default; the program hands in windows (Qt), which the core cannot show.
//   onNotificationShow, isAnyWindowKey — empty by default; the program hands in its shell's
//     "bring forward" and Qt's focus question, neither of which exists without the windows.
//   The tunnel drivers' connections and the always-on helper's answers — the drivers ask the
//     tunnel service and the OpenVPN helper, the always-on manager asks the always-on helper:
//     root daemons at fixed places under /run. The tests check that the real ones are made
//     and, for the always-on helper, that the factory copes with its absence; connections
//     themselves are the scenario tests' (velmora_first_run_scenario). VPNDrivers' own inputs
//     (keysProvider, tunnelSettingsProvider, makeIPProvider, the SDK managers, openVPNOptions,
//     serialQueue, dispatchGroup, localLab) only act during a connection, for the same reason.
//     So do APIFactory::makeIPManager and makeLongRetry (a connected driver's address lookup).
//   app/main's make… (makeAppServices, the ApplicationScreensFactory's coordinators, services
//     and two-factor service, the PreferencesTabMakers) build Qt windows over this factory:
//     these tests link the headless core only; the Xvfb and scenario tests run them in the
//     real program.

#include "Composition/CoreFactory.h"

#include "API/APIFactory.h"
#include "API/tests/APITestSupport.h"
#include "API/B2BUserAgentExtension.h"
#include "API/LocalServiceSetting.h"
#include "API/LocalTokensStorage.h"
#include "Auth/LocalPasscodeStorage.h"
#include "Auth/LocalVPNAuthenticator.h"
#include "Composition/AppState/ModernLocalNotificator.h"
#include "Core/Logger/LogFactory.h"
#include "LocalDatabase/DBFactory.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalDeviceSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "VPN/FerrowaveDriver.h"
#include "VPN/IKEv2Driver.h"
#include "VPN/LocalFerrowaveKeysStorage.h"
#include "VPN/NWReachablity.h"
#include "VPN/OpenVPNDriver.h"
#include "VPN/ReachabilityObserver.h"
#include "VPN/WiFiInterfaceSSIDProvider.h"

#include "AlwaysOnVPNHelper/AlwaysOnVPNManager.h"
#include "AlwaysOnVPNHelper/AssistantPaths.h"

#include "ClientAPISDK/Tokens.h"

#include "platform/base/BundleInfo.h"
#include "platform/storage/Folders.h"
#include "platform/http/HttpSession.h"
#include "platform/storage/Keychain.h"
#include "platform/desktop/PackageManagedUpdater.h"
#include "platform/storage/UserDefaults.h"

#include "testsupport/Command.h"
#include "testsupport/LocalService.h"
#include "testsupport/MainQueueWait.h"
#include "testsupport/NotificationServiceStandIn.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testsupport::Command;
using testsupport::RecordedRequest;

constexpr char kAccessToken[] = "wiring-access-token";
constexpr char kRenewToken[] = "wiring-renew-token";
constexpr const char* kMember = "65534";  // nobody, the member of the Xvfb and scenario tests

bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testsupport::runMainQueueUntil(predicate, limit);
}

// Stands in for logind on the test bus: owns org.freedesktop.login1 and emits
// PrepareForSleep with the given state every tenth of a second, a hundred times at most (the
// observer may subscribe after the first one).
constexpr const char* kLogindStandIn = R"py(import sys, time, dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName("org.freedesktop.login1", bus)
class Manager(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, starting):
        pass
manager = Manager(bus, "/org/freedesktop/login1")
for _ in range(100):
    manager.PrepareForSleep(sys.argv[2] == "sleep")
    bus.flush()
    time.sleep(0.1)
)py";

// Stands in for the session's screen saver: owns org.freedesktop.ScreenSaver and emits
// ActiveChanged with the given state every tenth of a second, a hundred times at most (the
// observer may subscribe after the first one; it hears a repeated state once).
constexpr const char* kScreenSaverStandIn = R"py(import sys, time, dbus, dbus.service
from dbus.mainloop.glib import DBusGMainLoop
DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName("org.freedesktop.ScreenSaver", bus)
class Saver(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.ScreenSaver", signature="b")
    def ActiveChanged(self, active):
        pass
saver = Saver(bus, "/org/freedesktop/ScreenSaver")
for _ in range(100):
    saver.ActiveChanged(sys.argv[2] == "sleep")
    bus.flush()
    time.sleep(0.1)
)py";

// Every line the application's log files hold so far (written out first).
std::string loggedText() {
    LogFactory::sharedLogger()->flush();
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(LogFactory::logsDirectory(), ec)) text += Command::readFile(entry.path());
    return text;
}

// What lies outside the program, made once per process: the stand-in service with a seeded
// session, the private bus, and the setting that points the program at the service. The API
// object and the database are made once per process from them, as in the program.
struct Outside {
    std::unique_ptr<testsupport::NotificationServiceStandIn> bus;
    std::unique_ptr<testsupport::LocalService> service;
    std::string skipReason;
};

Outside& outside() {
    static Outside world;
    return world;
}

class CoreFactoryWiring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (::geteuid() == 0) return;  // only runs the tests again as the member
        auto& world = outside();
        if (world.service) return;
        if (auto missing = testsupport::NotificationServiceStandIn::missingTools(); !missing.empty()) {
            world.skipReason = missing;
            return;
        }
        world.bus = std::make_unique<testsupport::NotificationServiceStandIn>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", world.bus->busAddress().c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", world.bus->busAddress().c_str(), 1);
        testsupport::LocalService::Options options;
        options.recordRequests = true;
        options.accessToken = kAccessToken;
        options.renewToken = kRenewToken;
        options.serviceUsername = "vpn-member";
        options.servicePassword = "vpn-secret";
        options.ferrowaveKeyUploaded = [](const std::string&) { return true; };
        world.service = std::make_unique<testsupport::LocalService>(options);
        const auto setting = fs::path(std::getenv("VELMORA_HOME")) / "local-service.json";
        nlohmann::json text{{"auth_url", world.service->serviceURL()},
                            {"api_url", world.service->serviceURL()},
                            {"analytics_url", world.service->serviceURL()},
                            {"ca_certificate", world.service->caCertificate().string()}};
        Command::writeFile(setting, text.dump(), 0600);
        ::setenv(LocalServiceSetting::environmentVariable, setting.c_str(), 1);
    }

    // Everything the suite started, it stops.
    static void TearDownTestSuite() {
        outside().service.reset();
        outside().bus.reset();
    }

    void SetUp() override {
        if (::geteuid() == 0) {
            rerunAsMember();
            return;
        }
        if (!outside().skipReason.empty()) GTEST_SKIP() << outside().skipReason;
        ASSERT_TRUE(LocalServiceSetting::current()) << "the stand-in's setting was refused";
        platform::Keychain(CoreFactory::tokensKeychainService).removeAll();
        platform::Keychain(CoreFactory::credentialsKeychainService).removeAll();
        service().clearRequests();
    }

    // True in the root run, whose test body only checked the member's run.
    bool rootRun() const { return ::geteuid() == 0; }

    // The same test as the member, in a private mount namespace with an empty /run.
    void rerunAsMember() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
        std::error_code ec;
        const auto self = fs::read_symlink("/proc/self/exe", ec);
        ASSERT_FALSE(ec);
        for (const char* tool : {"/usr/bin/unshare", "/usr/bin/setpriv"}) {
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        const std::string script =
            "mount --make-rprivate / && mount -t tmpfs -o mode=0755 velmora-wiring /run && "
            "exec setpriv --reuid=" + std::string(kMember) + " --regid=" + kMember +
            " --clear-groups --inh-caps=-all -- \"$@\"";
        // Bounded: a member's run that hangs is ended (and fails) before the test's own limit.
        auto result = Command::run({"timeout", "--kill-after=10", "240", "unshare", "--mount", "--", "sh", "-c", script, "sh",
                                    self.string(), "--gtest_filter=" + filter});
        if (result.output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << result.output;
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    }

    // In a run as the caller's own user (no private /run), a machine whose always-on helper
    // runs, or whose service manager would be asked to install it, is left alone.
    static bool alwaysOnHelperInSight() {
        return fs::exists(alwayson::AssistantPaths::socket) || fs::is_directory("/run/systemd/system");
    }

    testsupport::LoopbackHttpService& service() { return outside().service->service(); }

    CoreFactory& make() {
        factory = std::make_unique<CoreFactory>();
        return *factory;
    }

    // A member signed in with the stand-in's seeded session (or with the given access token).
    void storeMember(const std::string& accessToken = kAccessToken) {
        LocalUsersStorage users(DBFactory::database());
        B2BUser member("demo-member", std::string("Demo Member"), std::string("member@demo.velmora.test"), std::nullopt,
                       std::nullopt, std::string("DE"), false);
        DBFactory::database()->write([&](DatabaseConnection* c) { users.replaceUser(c, member); });
        LocalTokensStorage(std::make_shared<platform::Keychain>(CoreFactory::tokensKeychainService))
            .setTokens(clientapi::Tokens(std::nullopt, accessToken, std::string(kRenewToken)));
    }

    std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& prefix) {
        std::vector<RecordedRequest> found;
        for (auto& request : service().requests()) {
            if (request.method == method && request.path.rfind(prefix, 0) == 0) found.push_back(std::move(request));
        }
        return found;
    }

    std::unique_ptr<CoreFactory> factory;
};

// The factory's stores are the program's: the one database, the standard user defaults and the
// three keychains, all in the home folder; its fresh repositories and storages sit on them.
TEST_F(CoreFactoryWiring, StoresLiveInTheHomeFolder) {
    if (rootRun()) return;
    auto& factory = make();
    const auto& in = factory.inputs();
    const fs::path home = std::getenv("VELMORA_HOME");
    auto under = [&](const fs::path& path) {
        auto relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(home));
        return !relative.empty() && *relative.begin() != "..";
    };
    EXPECT_EQ(in.database, DBFactory::database());
    EXPECT_EQ(in.defaults, platform::UserDefaults::standard());
    EXPECT_TRUE(under(platform::Folders::applicationSupport()));
    EXPECT_TRUE(under(platform::Folders::preferences()));
    EXPECT_TRUE(under(platform::Keychain::storeFolder()));
    EXPECT_EQ(in.logger, LineLogger::shared());
    EXPECT_TRUE(factory.sdkLogger());

    // Connection control works over the same stores.
    EXPECT_EQ(in.vpn.database, in.database);
    EXPECT_EQ(in.vpn.defaults, in.defaults);
    EXPECT_EQ(in.vpn.credentialsKeychain, in.credentialsKeychain);
    EXPECT_TRUE(in.vpn.appSettings);

    // A setting written through the factory is the standard defaults' own.
    factory.makeAppSettings()->setOrganizationId("wiring-org");
    EXPECT_EQ(AppSettings().organizationId(), std::optional<std::string>("wiring-org"));

    // The user settings and device settings it makes are stored in the one database.
    storeMember();
    factory.makeUserSettingsRepository()->setEnableThreatBlock(true);
    EXPECT_TRUE(factory.makeUserSettingsRepository()->enableThreatBlock());
    EXPECT_TRUE(factory.makeLocalUserSettingsStorage());
    factory.makeDeviceSettingsRepository()->setAppVersion(std::string("9.9.9"));
    EXPECT_EQ(factory.makeDeviceSettingsRepository()->appVersion(), std::optional<std::string>("9.9.9"));

    // The three keychains are the services the rest of the program reads.
    LocalTokensStorage tokens(in.tokensKeychain);
    EXPECT_EQ(tokens.retrieveTokens()->token, std::optional<std::string>(kAccessToken));
    in.credentialsKeychain->set("wiring-probe", "x");
    EXPECT_TRUE(platform::Keychain(CoreFactory::credentialsKeychainService).contains("wiring-probe"));
    in.credentialsKeychain->remove("wiring-probe");

    // The local authenticator is the factory's, over the passcode keychain, and connection
    // control asks the same one.
    auto authenticator = factory.localAuthenticator();
    ASSERT_TRUE(authenticator);
    EXPECT_EQ(in.localAuthenticator, authenticator);
    EXPECT_EQ(in.vpn.localAuthenticator, authenticator);
    authenticator->setFallbackPasscode(std::string("2468"));
    EXPECT_TRUE(LocalPasscodeStorage(std::make_shared<platform::Keychain>(CoreFactory::passcodeKeychainService)).hasPasscode());
    authenticator->setFallbackPasscode(std::nullopt);
}

// The version compared with the service's verdict is the one every request names in its
// User-Agent. After an update (an older version stored) the verdict is fetched again at once
// and a stale critical verdict for an older version is not applied; with the same version the
// stored verdict stands and nothing is fetched.
TEST_F(CoreFactoryWiring, RunningVersionIsTheOneTheUserAgentNames) {
    if (rootRun()) return;
    const std::string running = platform::BundleInfo::shortVersion;
    struct Case {
        const char* name;
        std::string storedVersion;
        bool fetched;
    };
    const Case cases[] = {
        {"after an update", "0.0.0", true},
        {"the same version again", running, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service().clearRequests();
        storeMember();
        // The verdict stored for an older version: critical below this program's version.
        auto seeded = std::make_shared<DeviceSettingsRepository>(std::make_shared<LocalDeviceSettingsStorage>(DBFactory::database()));
        seeded->setAppVersionCheck(AppVersionCheck{AppVersionCheck::Status::critical, running});
        seeded->setAppVersion(c.storedVersion);
        // Not due: only a forced refresh fetches.
        platform::UserDefaults::standard()->set("appVersionCheck.validUntilKey", 4102444800.0);

        auto& factory = make();
        EXPECT_EQ(factory.inputs().currentVersion, std::optional<std::string>(running));
        auto manager = factory.appVersionManager();
        EXPECT_EQ(manager->status(), AppVersionCheck::Status::supported);
        EXPECT_TRUE(LocalUsersStorage(DBFactory::database()).currentUser()) << "the member was signed out";
        if (c.fetched) {
            ASSERT_TRUE(service().waitForRequests(1, std::chrono::seconds(20), std::string("/v1/app-versions/status")));
            // The service judges the version the User-Agent names, which is this one.
            const auto asked = service().requests("/v1/app-versions/status").front();
            EXPECT_EQ(asked.header("User-Agent"), B2BUserAgentExtension::userAgent());
            EXPECT_EQ(asked.header("User-Agent").value_or("").rfind("Velmora/" + running + " (", 0), 0u);
            ASSERT_TRUE(runUntil([&] { return factory.makeDeviceSettingsRepository()->appVersion() == running; }));
        } else {
            runUntil([] { return false; }, std::chrono::milliseconds(500));
            EXPECT_EQ(service().requestCount("/v1/app-versions/status"), 0u);
            EXPECT_NE(apitest::allLogText().find("[AppVersionManager] App version did not change, skip forced status update"),
                      std::string::npos);
        }
        factory.userSessionManager()->logout(false);
    }
}


// The launch-at-login switch the preferences turn is what the device-settings report reads:
// switched on, the service hears "on"; switched off, "off".
TEST_F(CoreFactoryWiring, LaunchAtLoginSwitchIsWhatDeviceSettingsReport) {
    // The switch reads "on" only while the launcher its entry names is there, beside the
    // program as the packages install the two: the build puts its launcher beside this test.
    ASSERT_TRUE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "VelmoraLauncher"));
    if (rootRun()) return;
    if (alwaysOnHelperInSight()) GTEST_SKIP() << "the machine's always-on helper (or its service manager) is in sight";
    storeMember();
    platform::UserDefaults::standard()->set(AppSettings::Keys::hasMigratedToDeviceSettingsTracking, true);
    auto& factory = make();
    factory.deviceSettingsTrackingService();
    auto launchAgent = factory.launchAgentManager();
    ASSERT_TRUE(launchAgent);
    EXPECT_TRUE(launchAgent->locations().autostartFolder.string().rfind(std::getenv("VELMORA_HOME"), 0) == 0);

    auto reported = [&](size_t count) -> std::optional<bool> {
        const auto path = "/v1/device-settings/launch_app_at_login";
        if (!runUntil([&] { return requestsTo("PATCH", path).size() >= count; })) return std::nullopt;
        auto body = nlohmann::json::parse(requestsTo("PATCH", path)[count - 1].body, nullptr, false);
        if (!body.is_object() || !body["value"].is_boolean()) return std::nullopt;
        return body["value"].get<bool>();
    };
    ASSERT_TRUE(launchAgent->setLaunchAtLogin(true));
    EXPECT_TRUE(fs::exists(launchAgent->entryPath()));
    EXPECT_EQ(reported(1), std::optional<bool>(true));
    ASSERT_TRUE(launchAgent->setLaunchAtLogin(false));
    EXPECT_EQ(reported(2), std::optional<bool>(false));
    factory.userSessionManager()->logout(false);
}

// Connection control hears the kernel's network monitor through the factory's observer: a
// status comes in without anyone handing one over, and the Wi-Fi name is the active
// interface's.
TEST_F(CoreFactoryWiring, NetworkFeedIsTheKernelsNetworkMonitor) {
    if (rootRun()) return;
    auto& factory = make();
    factory.connectionHelper();
    const auto& vpn = factory.inputs().vpn;
    auto network = factory.networkStatusObserver();
    EXPECT_EQ(vpn.reachabilityProvider.get(), static_cast<ReachabilityProvider*>(network.get()));
    EXPECT_TRUE(std::dynamic_pointer_cast<ReachabilityObserver>(vpn.reachabilityObserver));
    EXPECT_TRUE(std::dynamic_pointer_cast<WiFiInterfaceSSIDProvider>(vpn.ssidProvider));
    EXPECT_EQ(factory.ssidProvider(), vpn.ssidProvider);
    // The machine has at least its loopback interface: the monitor says something.
    EXPECT_TRUE(runUntil([&] { return vpn.reachabilityProvider->currentStatus().kind() != NetworkStatus::Case::unknown; }));
}

// Sleep and wake come from logind's signals on the system bus (here the test's bus).
TEST_F(CoreFactoryWiring, SleepAndWakeComeFromLogind) {
    if (rootRun()) return;
    if (Command::run({"python3", "-c", "import dbus"}).exitCode != 0) GTEST_SKIP() << "needs python3-dbus";
    auto& factory = make();
    factory.connectionHelper();
    auto workspace = factory.workspaceStatusObserver();
    EXPECT_EQ(factory.inputs().vpn.workspaceStatusProvider.get(), static_cast<WorkspaceStatusProvider*>(workspace.get()));
    EXPECT_EQ(workspace->status(), WorkspaceStatus::awake);
    const auto script = fs::path(std::getenv("VELMORA_HOME")) / "logind-standin.py";
    Command::writeFile(script, kLogindStandIn, 0600);
    const auto output = fs::path(std::getenv("VELMORA_HOME")) / "logind-standin.log";
    for (const auto& [state, expected] : {std::pair{"sleep", WorkspaceStatus::asleep}, std::pair{"wake", WorkspaceStatus::awake}}) {
        SCOPED_TRACE(state);
        pid_t logind = Command::spawn({"python3", script.string(), outside().bus->busAddress(), state}, output);
        ASSERT_GT(logind, 0);
        EXPECT_TRUE(runUntil([&] { return workspace->status() == expected; })) << Command::readFile(output);
        Command::stop(logind);
    }
}

// The screens' sleep and wake come from the session's screen saver on the session bus (here
// the test's bus): each is a line of the application's log, and the workspace stays awake.
TEST_F(CoreFactoryWiring, ScreensSleepAndWakeComeFromTheScreenSaver) {
    if (rootRun()) return;
    if (Command::run({"python3", "-c", "import dbus"}).exitCode != 0) GTEST_SKIP() << "needs python3-dbus";
    auto& factory = make();
    auto workspace = factory.workspaceStatusObserver();
    const auto script = fs::path(std::getenv("VELMORA_HOME")) / "screensaver-standin.py";
    Command::writeFile(script, kScreenSaverStandIn, 0600);
    const auto output = fs::path(std::getenv("VELMORA_HOME")) / "screensaver-standin.log";
    const std::string sleepLine = "[WorkspaceStatusObserver] Screen did sleep";
    const std::string wakeLine = "[WorkspaceStatusObserver] Screen did wake";
    for (const auto& [state, line] : {std::pair{"sleep", sleepLine}, std::pair{"wake", wakeLine}}) {
        SCOPED_TRACE(state);
        pid_t saver = Command::spawn({"python3", script.string(), outside().bus->busAddress(), state}, output);
        ASSERT_GT(saver, 0);
        EXPECT_TRUE(runUntil([&] { return loggedText().find(line) != std::string::npos; })) << Command::readFile(output);
        Command::stop(saver);
        EXPECT_EQ(workspace->status(), WorkspaceStatus::awake);
    }
    // One line each: the repeated announcements are heard once.
    const std::string text = loggedText();
    EXPECT_EQ(text.find(sleepLine), text.rfind(sleepLine));
    EXPECT_EQ(text.find(wakeLine), text.rfind(wakeLine));
}

// The connection notifications go to the desktop's notification service on the session bus.
TEST_F(CoreFactoryWiring, NotificationsGoToTheDesktopNotificationService) {
    if (rootRun()) return;
    auto& factory = make();
    auto notificator = factory.localNotificator();
    ASSERT_TRUE(std::dynamic_pointer_cast<ModernLocalNotificator>(notificator));
    const auto before = outside().bus->calls().size();
    notificator->notify("Connected", "Wiring gateway");
    // The notificator may hand the call to the main queue: it runs while the test waits.
    ASSERT_TRUE(runUntil([&] { return outside().bus->calls().size() > before; }));
    EXPECT_EQ(outside().bus->calls().back()["summary"], "Connected");
}

// The launch list over the defaults: the real tunnel drivers and always-on manager, the
// package-managed updater, the factory's own threat-block configuration and local
// verification; the organization's data reaches the factory's repositories.
TEST_F(CoreFactoryWiring, LaunchListOverTheDefaults) {
    if (rootRun()) return;
    if (alwaysOnHelperInSight()) GTEST_SKIP() << "the machine's always-on helper (or its service manager) is in sight";
    storeMember();
    auto& factory = make();
    factory.forceLaunchSingletons();
    const auto& in = factory.inputs();
    EXPECT_EQ(in.api, APIFactory::shared());
    EXPECT_TRUE(in.useTunnelDrivers);
    EXPECT_TRUE(std::dynamic_pointer_cast<IKEv2Driver>(in.vpn.ikeDriver));
    EXPECT_TRUE(std::dynamic_pointer_cast<OpenVPNDriver>(in.vpn.openVPNDriver));
    EXPECT_TRUE(std::dynamic_pointer_cast<FerrowaveDriver>(in.vpn.ferrowaveDriver));
    EXPECT_TRUE(in.vpn.logger);
    EXPECT_EQ(in.vpn.threatBlockConfigProvider.get(),
              static_cast<ThreatBlockConfigProvider*>(factory.threatBlockManager().get()));
    EXPECT_TRUE(std::dynamic_pointer_cast<LocalVPNAuthenticator>(in.vpn.authenticator));
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::PackageManagedUpdater>(in.updater));
    auto alwaysOn = factory.alwaysOnVPNManager();
    ASSERT_TRUE(alwaysOn);
    EXPECT_EQ(typeid(*alwaysOn), typeid(alwayson::AlwaysOnVPNManager));

    // The data-update managers fetched from the stand-in over the shared API object, and
    // their results sit where the factory's fresh repositories read.
    for (const char* path : {"/v1/users/current/services", "/v1/settings", "/v1/users/current/servers/bundles"}) {
        EXPECT_TRUE(service().waitForRequests(1, std::chrono::seconds(30), std::string(path))) << path;
    }
    EXPECT_TRUE(runUntil([&] { return factory.makeUserServicesRepository()->vpnService().has_value(); }));
    EXPECT_TRUE(runUntil([&] { return !factory.makeOrganizationSettingsRepository()->organizationSettings().empty(); }));
    EXPECT_TRUE(factory.makeAcknowledgedOrganizationSettingsRepository());
    EXPECT_TRUE(factory.makeThreatBlockDNSServersRepository());
    EXPECT_TRUE(factory.makeDSPRulesSetRepository());
    EXPECT_TRUE(factory.makeDSPComplianceRepository());
    // Without an always-on helper in sight the launch goes on, and the helper's questions are
    // answered with nothing instead of waiting.
    std::atomic<int> answer{0};
    alwaysOn->getKillSwitchStatus([&answer](std::optional<alwayson::KillSwitchStatus> status) { answer = status ? 2 : 1; });
    EXPECT_TRUE(runUntil([&] { return answer.load() != 0; }));
    EXPECT_EQ(answer.load(), 1);
    factory.userSessionManager()->logout(false);
}

// Logging out with an access token the service no longer takes renews it once to end the
// session there; that renewal carries only the SDK's own headers, as every renewal does.
TEST_F(CoreFactoryWiring, LogoutRenewalCarriesOnlyTheSDKsHeaders) {
    if (rootRun()) return;
    storeMember("expired-access-token");
    auto& factory = make();
    factory.userSessionManager()->logout(true);
    ASSERT_TRUE(runUntil([&] { return requestsTo("DELETE", "/v1/tokens").size() >= 2; }));
    auto renewals = requestsTo("POST", "/v1/tokens/renew");
    ASSERT_EQ(renewals.size(), 1u);
    const auto& renewal = renewals.front();
    EXPECT_FALSE(renewal.header("Authorization"));
    EXPECT_FALSE(renewal.header("X-Device-Identifier"));
    EXPECT_FALSE(renewal.header("X-Device-Name"));
    ASSERT_TRUE(renewal.header("User-Agent"));
    EXPECT_NE(renewal.header("User-Agent"), B2BUserAgentExtension::userAgent());
    EXPECT_NE(renewal.header("User-Agent")->find("ClientAPISDK/"), std::string::npos);
    // The session the renewal opened was ended with its own token.
    EXPECT_NE(requestsTo("DELETE", "/v1/tokens")[1].header("Authorization"),
              requestsTo("DELETE", "/v1/tokens")[0].header("Authorization"));
}

// The data loaded right after sign-in, over the defaults: the gateways' credentials land in the
// credentials keychain, and a fresh Ferrowave key pair is made, admitted by the service and
// kept there too, with nothing handed in for either.
TEST_F(CoreFactoryWiring, SignInDataStoresCredentialsAndAFerrowaveKeyPair) {
    if (rootRun()) return;
    storeMember();
    auto& factory = make();
    auto loader = factory.makeAppDataLoader();
    ASSERT_TRUE(loader);
    std::atomic<int> loaded{0};
    loader->loadUserServicesCredentials().state()->observe(
        [&loaded](const platform::Promise<void>::Result& result) { loaded = result.index() == 0 ? 1 : 2; });
    ASSERT_TRUE(runUntil([&] { return loaded.load() != 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(loaded.load(), 1);

    auto credentialsKeychain = std::make_shared<platform::Keychain>(CoreFactory::credentialsKeychainService);
    auto credentials = LocalUserServicesCredentialsStorage(DBFactory::database(), credentialsKeychain).credentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->username, "vpn-member");
    EXPECT_EQ(credentials->password(), std::optional<std::string>("vpn-secret"));

    // The key's upload is started, not waited for: it is done once the pair is stored.
    LocalFerrowaveKeysStorage keys(DBFactory::database(), credentialsKeychain);
    ASSERT_TRUE(runUntil([&] { return keys.privateKey().has_value(); }, std::chrono::seconds(30)))
        << "no key pair was stored; uploads seen: " << requestsTo("POST", "/v1/users/ferrowave-keys").size();
    EXPECT_EQ(requestsTo("POST", "/v1/users/ferrowave-keys").size(), 1u);
    factory.userSessionManager()->logout(false);
}

// A member signs in while the program keeps its earlier connections to the service open, as
// its API sessions do between requests: the member's services come at once and the account
// leaves "inactive" (the stand-in once held new connections back until an idle one timed out,
// and the account stayed inactive for that long).
TEST_F(CoreFactoryWiring, SignInLeavesInactiveWhileTheProgramKeepsItsConnectionsOpen) {
    if (rootRun()) return;
    auto& factory = make();
    auto appState = factory.appStateManager();
    factory.userServicesUpdateManager();
    platform::HttpSessionConfiguration configuration;
    configuration.trustedCertificates = outside().service->caCertificate();
    std::vector<std::unique_ptr<platform::HttpSession>> kept;
    for (int i = 0; i < 16; ++i) {
        kept.push_back(std::make_unique<platform::HttpSession>(configuration));
        platform::HttpRequest request;
        request.url = outside().service->serviceURL() + "/v1/app-versions/status";
        std::atomic<bool> answered{false};
        auto task = kept.back()->dataTask(request, [&answered](platform::HttpResult) { answered = true; });
        task->resume();
        ASSERT_TRUE(runUntil([&] { return answered.load(); })) << "connection " << i + 1;
    }
    ASSERT_TRUE(runUntil([&] { return appState->currentState() == AppState::inactive(); }))
        << appState->currentState().statusDescription();
    auto signIn = factory.userSessionManager()->startSession(UserAuthData(std::string(kAccessToken), std::string(kRenewToken)));
    ASSERT_TRUE(runUntil([&] { return !signIn.isPending(); }));
    ASSERT_TRUE(signIn.isFulfilled());
    EXPECT_TRUE(runUntil([&] { return appState->currentState().kind() != AppState::Case::inactive; }));
    factory.userSessionManager()->logout(false);
}

}  // namespace
}  // namespace velmora
