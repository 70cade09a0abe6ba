/*
 * Gives the sign-in tests their environment: loopback hosts for the network, a real database in a
 * temporary folder with the real stores on top, and recording fakes for the browser, app data
 * loading, analytics, passcode and key handling. A test scripts the hosts' answers, creates a
 * session manager from `dependencies`, passes it to `makeAuthenticator`, starts a sign-in and runs
 * the main loop until something observable happens. The fakes keep what they were asked in public
 * fields for the test to read. Tokens and user defaults outlive a single fixture, so they are
 * cleared both on the way in and on the way out.
 */
#pragma once

#include "../../API/tests/APITestSupport.h"
#include "../../TwoFactor/tests/TwoFactorTestSupport.h"

#include "Auth/Authenticator.h"
#include "API/LocalTokensStorage.h"
#include "Auth/UserSessionManager.h"
#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalDSPComplianceStorage.h"
#include "LocalDatabase/Stores/LocalDSPRulesSetStorage.h"
#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalTwoFactorConfigurationStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"
#include "LocalDatabase/Stores/LocalUserServicesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "TwoFactor/TwoFactorServiceFactory.h"

#include "platform/base/Crypto.h"
#include "platform/concurrency/NotificationCenter.h"
#include "platform/storage/UserDefaults.h"

#include <unistd.h>

#include <atomic>

namespace velmora::signintest {

class FakeURLOpener : public URLOpener {
public:
    void open(const std::string& url, std::function<void(bool)> completion) override {
        opened.push_back(url);
        // The result is delivered through the main queue, so a sign-in gets it only while the test
        // runs the loop. `succeed` is copied when the URL is opened; changing it afterwards
        // affects later calls alone.
        platform::DispatchQueue::main()->async([completion, ok = succeed] { completion(ok); });
    }
    std::vector<std::string> opened;
    bool succeed = true;
};

class FakeAppDataLoader : public AppDataLoader {
public:
    platform::Promise<void> loadUserServicesCredentials() override {
        ++calls;
        // The login notification is posted from inside the load, before the resolved promise is
        // returned. A test that sees `calls` at 0 has therefore had no login notification from
        // here.
        platform::NotificationCenter::defaultCenter().post(NotificationName::didLoginNotificationKey);
        return platform::Promise<void>::resolved();
    }
    int calls = 0;
};

class FakeAnalytics : public AnalyticsTracker {
public:
    void track(const std::string& category, const std::string& action, const std::string& label) override {
        // The three parts are joined with bars, for example "Account|Log out|Logout initiated by
        // user"; an empty label leaves a trailing bar.
        events.push_back(category + "|" + action + "|" + label);
    }
    std::vector<std::string> events;
};

class FakePasscodeStorage : public PasscodeStorage {
public:
    bool hasPasscode() override { return present; }
    void removePasscode() override {
        ++removals;
        present = false;
    }
    // Starts as true so that a logout has a passcode to remove. `removals` counts calls, even one
    // made when the passcode is already gone.
    bool present = true;
    int removals = 0;
};

class FakeKeysManager : public FerrowaveKeysManagerProtocol {
public:
    void reset() override { ++resets; }
    int resets = 0;
};

// Builds the Authorization value expected for an access token: the user name is the literal
// "token" and the password is the token. For "abc" the encoded text is "token:abc", giving "Basic
// dG9rZW46YWJj".
inline std::string basic(const std::string& token) { return "Basic " + platform::Crypto::base64Encode("token:" + token); }

// With `show_tos` false, a sign-in that stores this member goes on to the posture check or to
// ready instead of stopping at the terms of service.
inline const char* memberJSON = R"({"identifier":"member-1","name":"Ada","email":"ada@acme.io","show_tos":false})";

// A database, the stores, the session manager and an authenticator over loopback hosts.
class SignInFixture : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the members below that hold its `api` are gone before
    // the hosts are.
    apitest::LoopbackAPI loopback;
    std::filesystem::path folder;
    std::shared_ptr<LocalDatabase> database;
    std::shared_ptr<AppSettings> settings = std::make_shared<AppSettings>();
    std::shared_ptr<LocalTokensStorage> tokens = LocalTokensStorage::makeDefault();
    std::shared_ptr<LocalUsersStorage> users;
    std::shared_ptr<FakeAppDataLoader> loader = std::make_shared<FakeAppDataLoader>();
    std::shared_ptr<FakeAnalytics> analytics = std::make_shared<FakeAnalytics>();
    std::shared_ptr<FakePasscodeStorage> passcode = std::make_shared<FakePasscodeStorage>();
    std::shared_ptr<FakeKeysManager> keys = std::make_shared<FakeKeysManager>();
    // The real two-factor service, with a recording presenter for both flows.
    std::shared_ptr<twofactortest::RecordingPresenter> presenter2FA = std::make_shared<twofactortest::RecordingPresenter>();
    std::shared_ptr<twofactortest::RecordingTallyra> tallyra = std::make_shared<twofactortest::RecordingTallyra>();
    // Null until `makeAuthenticator` runs, and replaced by each further call.
    std::shared_ptr<TwoFactorService> twoFactor;
    std::shared_ptr<FakeURLOpener> opener = std::make_shared<FakeURLOpener>();
    UserSessionManager::Dependencies dependencies;
    // Values that must not show up in the log. The destructor checks them, so a test has to fill
    // this in, including values produced during the run such as the exchange verifier.
    std::vector<std::string> secrets;

    SignInFixture() {
        static std::atomic<int> counter{0};
        // The process id separates test processes running side by side, and the counter separates
        // fixtures within one process: process 4711 gets "velmora-signin-4711-0", then
        // "velmora-signin-4711-1".
        folder = std::filesystem::temp_directory_path() /
                 ("velmora-signin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder);
        apitest::clearTokens();
        settings->resetUserDefaults();
        LocalDatabase::Options options;
        options.applicationSupport = folder;
        options.bundle = "com.quillon.macos.crewvane";
        options.userDefaults = platform::UserDefaults::standard();
        database = std::make_shared<LocalDatabase>(options);
        users = std::make_shared<LocalUsersStorage>(database);
        // The session manager itself is left to the test, because `UserSessionManager::make` acts
        // on the stored tokens and member straight away. What is stored before that call decides
        // what it does.
        dependencies.api = loopback.api;
        dependencies.appSettings = settings;
        dependencies.database = database;
        dependencies.usersStorage = users;
        dependencies.userServicesStorage = std::make_shared<LocalUserServicesStorage>(database);
        dependencies.tokensStorage = tokens;
        dependencies.credentialsStorage = std::make_shared<LocalUserServicesCredentialsStorage>(
            database, std::make_shared<platform::Keychain>("com.quillon.macos.crewvane.credentials"));
        dependencies.organizationSettingsStorage = std::make_shared<LocalOrganizationSettingsStorage>(database);
        dependencies.twoFactorConfigurationStorage = std::make_shared<LocalTwoFactorConfigurationStorage>(database);
        dependencies.passcodeStorage = passcode;
        dependencies.userSettingsStorage = std::make_shared<LocalUserSettingsStorage>(database, users);
        dependencies.dspRulesSetStorage = std::make_shared<LocalDSPRulesSetStorage>(database);
        dependencies.dspComplianceStorage = std::make_shared<LocalDSPComplianceStorage>(database);
        dependencies.appDataLoader = loader;
        dependencies.ferrowaveKeysManager = keys;
        dependencies.analytics = analytics;
    }

    ~SignInFixture() override {
        // Checked here rather than at the end of each test body, so it also runs after a failed
        // ASSERT has left the body early.
        apitest::expectNoSecretsInLogs(secrets);
        apitest::clearTokens();
        settings->resetUserDefaults();
        database.reset();
        std::error_code ec;
        // The overload with an error code reports a failed removal through `ec` instead of
        // throwing out of the destructor.
        std::filesystem::remove_all(folder, ec);
    }

    // Builds the real authenticator over the loopback API and the given session. It shares the
    // organization settings and two-factor stores with `dependencies`, so both sides work on the
    // same stored state.
    std::shared_ptr<Authenticator> makeAuthenticator(const std::shared_ptr<UserSessionManager>& session) {
        auto organizations = std::make_shared<OrganizationRepository>(loopback.api, settings);
        auto presenter = std::make_shared<WebAuthUIPresenter>(opener);
        TwoFactorServiceFactory factory;
        factory.api = loopback.api;
        factory.organizationSettingsStorage = dependencies.organizationSettingsStorage;
        factory.twoFactorConfigurationRepository =
            std::make_shared<TwoFactorConfigurationRepository>(dependencies.twoFactorConfigurationStorage);
        // Returns the same tracker at each call, so events from the login and set-up flows land in
        // one ordered list.
        factory.makeTallyra = [tracker = tallyra] { return tracker; };
        twoFactor = factory.makeTwoFactorService(presenter2FA, presenter2FA);
        auto authenticator = std::make_shared<Authenticator>(organizations, loopback.api, session, presenter,
                                                             std::make_shared<AuthenticatorListener>(), twoFactor);
        // Set last because the two objects refer to each other: the authenticator needs the
        // presenter in its constructor, and the presenter can get its delegate only once the
        // authenticator exists.
        presenter->delegate = authenticator;
        return authenticator;
    }

    // Scripts the two requests a session start makes. The default body turns the posture setting
    // off, and the session becomes ready; with "true", or with an empty body, it stays at the
    // posture check and the app data loader is not called.
    void scriptSession(const std::string& settingsBody = R"([{"identifier":"device_security_posture","value":"false"}])") {
        loopback.service.respond("GET", "/v1/users/current", testsupport::ScriptedResponse::json(200, memberJSON));
        loopback.service.respond("GET", "/v1/settings", testsupport::ScriptedResponse::json(200, settingsBody));
    }

    template <typename T>
    bool settle(const platform::Promise<T>& promise) {
        // A true result means the promise is no longer pending, not that it succeeded; callers
        // still check for fulfilment or rejection.
        return apitest::runUntil([&] { return !promise.isPending(); });
    }
};

} // namespace velmora::signintest
