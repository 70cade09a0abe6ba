#include "Core/AppSettings.h"
#include "Core/NotificationNames.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

using namespace velmora;
using Keys = AppSettings::Keys;

namespace {
class AppSettingsTest : public testing::Test {
protected:
    testsupport::TempHome home;
    std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard();
    AppSettings settings{defaults};
};
} // namespace

TEST_F(AppSettingsTest, FreshInstallationDefaults) {
    EXPECT_FALSE(settings.organizationId());
    EXPECT_FALSE(settings.mqttClientId());
    EXPECT_FALSE(settings.disconnectAlertOnQuit());
    EXPECT_FALSE(settings.shouldInformAboutKeychain());
    EXPECT_FALSE(settings.hasUserUnderstoodTheProcessOfCreatingVPNProfile());
    EXPECT_FALSE(settings.hasUserUnderstoodTheProcessOfInstallingSystemExtension());
    EXPECT_FALSE(settings.autoconnectOnceOnAlwaysOnVPNEnabled());
    EXPECT_FALSE(settings.hasCheckedDSPCompliance());
    EXPECT_FALSE(settings.suggestToSetupAlternative2FAMethod());
    EXPECT_FALSE(settings.hasMigratedToDeviceSettingsTracking());
    EXPECT_EQ(settings.logFileRollingTimestamp(), 0);
    // Reading these three writes their default.
    EXPECT_FALSE(defaults->contains(Keys::statusNotifications));
    EXPECT_TRUE(settings.isStatusNotificationsEnabled());
    EXPECT_EQ(defaults->boolValue(Keys::statusNotifications), true);
    EXPECT_FALSE(settings.isTestEnvironment());
    EXPECT_EQ(defaults->string(Keys::environment), "prod");
    EXPECT_EQ(settings.logFileRollingFrequency(), 86400);
    EXPECT_EQ(defaults->doubleValue(Keys::logFileRollingFrequency), 86400);
    // Nothing else was written by reading.
    EXPECT_EQ(defaults->keys().size(), 3u);
}

TEST_F(AppSettingsTest, StoredValueOfAnotherTypeReadsAsAbsentAndIsOverwritten) {
    struct Case {
        const char* key;
        nlohmann::json stored;
        nlohmann::json expectedAfterRead;
    };
    const Case cases[] = {
        {Keys::statusNotifications, "yes", true},
        {Keys::statusNotifications, 1, true},
        {Keys::statusNotifications, false, false},
        {Keys::logFileRollingFrequency, "60", 86400.0},
        {Keys::logFileRollingFrequency, true, 86400.0},
        {Keys::logFileRollingFrequency, 60, 60},
        {Keys::environment, "staging", "prod"},
        {Keys::environment, "TEST", "prod"},
        {Keys::environment, 1, "prod"},
        {Keys::environment, "test", "test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.dump());
        defaults->setObject(c.key, c.stored);
        if (std::string(c.key) == Keys::statusNotifications) {
            EXPECT_EQ(settings.isStatusNotificationsEnabled(), c.expectedAfterRead.get<bool>());
        } else if (std::string(c.key) == Keys::logFileRollingFrequency) {
            EXPECT_EQ(settings.logFileRollingFrequency(), c.expectedAfterRead.get<double>());
        } else {
            EXPECT_EQ(settings.isTestEnvironment(), c.expectedAfterRead == "test");
        }
        EXPECT_EQ(defaults->object(c.key), c.expectedAfterRead);
    }
}

TEST_F(AppSettingsTest, EnvironmentChoosesTheBaseURLs) {
    EXPECT_EQ(settings.apiBaseURL(), "https://api.velmora.io");
    EXPECT_EQ(settings.authBaseURL(), "https://auth.velmora.io");
    settings.setIsTestEnvironment(true);
    EXPECT_EQ(defaults->string(Keys::environment), "test");
    EXPECT_EQ(settings.apiBaseURL(), "https://api.test.velmora.io");
    EXPECT_EQ(settings.authBaseURL(), "https://auth.test.velmora.io");
    settings.setIsTestEnvironment(false);
    EXPECT_EQ(defaults->string(Keys::environment), "prod");
}

TEST_F(AppSettingsTest, SettingsObjectsOverTheSameDefaultsSeeEachOthersWrites) {
    AppSettings other(platform::UserDefaults::standard());
    settings.setOrganizationId(std::string("acme"));
    EXPECT_EQ(other.organizationId(), "acme");
    other.setOrganizationId(std::nullopt);
    EXPECT_FALSE(settings.organizationId());
    EXPECT_FALSE(defaults->contains(Keys::organizationId));
    other.setLogFileRollingTimestamp(1709647629.25);
    EXPECT_EQ(settings.logFileRollingTimestamp(), 1709647629.25);
}

TEST_F(AppSettingsTest, ResetForgetsTheMemberAndPostsOnce) {
    settings.setOrganizationId(std::string("acme"));
    settings.setMqttClientId(std::string("client-1"));
    settings.setDisconnectAlertOnQuit(true);
    settings.setShouldInformAboutKeychain(true);
    settings.setIsStatusNotificationsEnabled(false);
    settings.setIsTestEnvironment(true);
    settings.setHasUserUnderstoodTheProcessOfCreatingVPNProfile(true);
    settings.setHasUserUnderstoodTheProcessOfInstallingSystemExtension(true);
    settings.setAutoconnectOnceOnAlwaysOnVPNEnabled(true);
    settings.setHasCheckedDSPCompliance(true);
    settings.setLogFileRollingFrequency(60);
    settings.setLogFileRollingTimestamp(1234);
    settings.setSuggestToSetupAlternative2FAMethod(true);
    settings.setHasMigratedToDeviceSettingsTracking(true);
    defaults->setObject(Keys::lastAppState, nlohmann::json{{"state", "connected"}});

    // What the store holds when the notification goes out shows the order of the steps.
    int posts = 0;
    bool organizationGoneAtPost = false;
    bool lastAppStateStillThereAtPost = false;
    bool dspStillTrueAtPost = false;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::statusNotificationsDidChangeKey, [&](const platform::Notification&) {
            ++posts;
            organizationGoneAtPost = !defaults->contains(Keys::organizationId) && !defaults->contains(Keys::statusNotifications);
            lastAppStateStillThereAtPost = defaults->contains(Keys::lastAppState);
            dspStillTrueAtPost = defaults->boolValue(Keys::hasCheckedDSPCompliance) == true;
        });
    settings.resetUserDefaults();

    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(organizationGoneAtPost);
    EXPECT_TRUE(lastAppStateStillThereAtPost);
    EXPECT_TRUE(dspStillTrueAtPost);

    for (const char* removed : {Keys::organizationId, Keys::mqttClientId, Keys::disconnectAlertOnQuit,
                                Keys::shouldInformAboutKeychain, Keys::statusNotifications, Keys::lastAppState}) {
        EXPECT_FALSE(defaults->contains(removed)) << removed;
    }
    for (const char* cleared : {Keys::hasUserUnderstoodTheProcessOfCreatingVPNProfile,
                                Keys::hasUserUnderstoodTheProcessOfInstallingSystemExtension,
                                Keys::autoconnectOnceOnAlwaysOnVPNEnabled, Keys::hasCheckedDSPCompliance}) {
        EXPECT_EQ(defaults->boolValue(cleared), false) << cleared;
    }
    EXPECT_EQ(defaults->string(Keys::environment), "test");
    EXPECT_EQ(defaults->doubleValue(Keys::logFileRollingFrequency), 60);
    EXPECT_EQ(defaults->doubleValue(Keys::logFileRollingTimestamp), 1234);
    EXPECT_EQ(defaults->boolValue(Keys::suggestToSetupAlternative2FAMethod), true);
    EXPECT_EQ(defaults->boolValue(Keys::hasMigratedToDeviceSettingsTracking), true);
    EXPECT_TRUE(settings.isStatusNotificationsEnabled());
}

TEST_F(AppSettingsTest, ServesEveryRoleInterface) {
    std::shared_ptr<AppSettings> shared = std::make_shared<AppSettings>(defaults);
    std::shared_ptr<OrganizationIdStorage> organization = shared;
    std::shared_ptr<StatusNotificationsStatusProvider> status = shared;
    std::shared_ptr<LogFileSettingsStorable> log = shared;
    std::shared_ptr<EnvironmentStorable> environment = shared;
    organization->setOrganizationId(std::string("org"));
    EXPECT_EQ(shared->organizationId(), "org");
    EXPECT_TRUE(status->isStatusNotificationsEnabled());
    EXPECT_EQ(log->logFileRollingFrequency(), 86400);
    EXPECT_EQ(environment->apiBaseURL(), "https://api.velmora.io");
}
