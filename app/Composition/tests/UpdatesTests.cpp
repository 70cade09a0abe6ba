#include "Core/NotificationNames.h"
#include "Composition/Updates/AutoUpdateManager.h"
#include "Composition/Updates/UpdaterDelegate.h"
#include "Core/tests/CoreTestSupport.h"

#include "platform/concurrency/NotificationCenter.h"
#include "platform/desktop/PackageManagedUpdater.h"
#include "platform/storage/UserDefaults.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velmora;

namespace {

class RecordingUpdater final : public platform::Updater {
public:
    bool automaticChecksEnabled() const override { return checks; }
    void setAutomaticChecksEnabled(bool enabled) override {
        checks = enabled;
        ++checksWrites;
    }
    bool canCheckNow() const override { return canCheck; }
    std::optional<std::string> startUpdating() override {
        ++starts;
        return startError;
    }
    void checkInBackground() override { ++backgroundChecks; }
    void checkWithUserInterface() override { ++userChecks; }
    bool automaticInstallEnabled() const override { return install; }
    void setAutomaticInstallEnabled(bool enabled) override { install = enabled; }

    bool checks = false;
    int checksWrites = 0;
    bool canCheck = true;
    std::optional<std::string> startError;
    int starts = 0;
    int backgroundChecks = 0;
    int userChecks = 0;
    bool install = false;
};

OrganizationSetting setting(std::string id, std::optional<std::string> value) {
    return OrganizationSetting(std::move(id), std::nullopt, std::nullopt, std::nullopt, std::move(value));
}

class AutoUpdateManagerTest : public ::testing::Test {
protected:
    std::shared_ptr<AutoUpdateManager> make() {
        return AutoUpdateManager::create(updater, [this] { return settings; }, true, logger);
    }
    void settingsChanged() {
        platform::NotificationCenter::defaultCenter().post(NotificationName::organizationSettingsDidChangeNotificationKey);
    }

    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
    std::optional<std::vector<OrganizationSetting>> settings;
    std::shared_ptr<velmora::testing::RecordingLineLogger> logger = std::make_shared<velmora::testing::RecordingLineLogger>();
};

TEST_F(AutoUpdateManagerTest, StartAppliesTheAutomaticChecksSetting) {
    struct Case {
        std::optional<std::vector<OrganizationSetting>> settings;
        bool before;
        bool after;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, true},
        {std::vector<OrganizationSetting>{}, false, true},
        {std::vector{setting("client_auto_updates_enabled", "false")}, true, false},
        {std::vector{setting("client_auto_updates_enabled", "0")}, true, false},
        {std::vector{setting("client_auto_updates_enabled", "true")}, false, true},
        {std::vector{setting("client_auto_updates_enabled", "YES")}, false, true},
        {std::vector{setting("client_auto_updates_enabled", "1")}, false, true},
        {std::vector{setting("client_auto_updates_enabled", std::nullopt)}, false, true},
        {std::vector{setting("client_auto_updates_enabled", "no"), setting("client_auto_updates_enabled", "yes")}, true,
         false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        updater = std::make_shared<RecordingUpdater>();
        updater->checks = cases[i].before;
        settings = cases[i].settings;
        auto manager = make();
        EXPECT_EQ(updater->starts, 1) << i;
        EXPECT_EQ(updater->checks, cases[i].after) << i;
        EXPECT_EQ(updater->backgroundChecks, 0) << i;
    }
}

TEST_F(AutoUpdateManagerTest, FailedStartChangesNothing) {
    updater->startError = "no feed";
    updater->checks = false;
    settings = std::vector{setting("client_force_auto_updates", "true")};
    auto manager = make();
    EXPECT_EQ(updater->checksWrites, 0);
    EXPECT_EQ(updater->backgroundChecks, 0);
    EXPECT_EQ(logger->lines(), std::vector<std::string>{"info: [Auto-updates]: Couldn't start updater"});
}

TEST_F(AutoUpdateManagerTest, SettingsChanges) {
    auto manager = make();
    logger->clear();

    settings = std::vector{setting("client_auto_updates_enabled", "false")};
    settingsChanged();
    EXPECT_FALSE(updater->checks);
    settingsChanged();
    EXPECT_EQ(logger->lines(),
              std::vector<std::string>{"info: [Auto-updates] Auto-updates setting has changed to: false"});

    // A setting without a value leaves the flag as it is.
    settings = std::vector{setting("client_auto_updates_enabled", std::nullopt)};
    settingsChanged();
    EXPECT_FALSE(updater->checks);

    logger->clear();
    settings = std::vector{setting("client_force_auto_updates", "true")};
    settingsChanged();
    settingsChanged();
    EXPECT_TRUE(updater->install);
    EXPECT_EQ(updater->backgroundChecks, 2);
    EXPECT_EQ(logger->lines(), (std::vector<std::string>{
                                   "info: [Auto-updates] Auto-updates if forced setting has changed to: true",
                                   "info: [Auto-updates] Check for app updates in background",
                                   "info: [Auto-updates] Check for app updates in background",
                               }));

    settings = std::vector{setting("client_force_auto_updates", "false")};
    settingsChanged();
    EXPECT_TRUE(updater->install);
    EXPECT_EQ(updater->backgroundChecks, 2);

    updater->canCheck = false;
    settings = std::vector{setting("client_force_auto_updates", "true")};
    settingsChanged();
    EXPECT_EQ(updater->backgroundChecks, 2);
    manager->checkForUpdatesByUser();
    EXPECT_EQ(updater->userChecks, 0);
    updater->canCheck = true;
    manager->checkForUpdatesByUser();
    EXPECT_EQ(updater->userChecks, 1);
}

TEST(UpdaterDelegateTest, FeedFollowsTheStoredEnvironment) {
    testsupport::TempHome home;
    auto defaults = std::make_shared<platform::UserDefaults>(home.path() / "defaults.json");
    auto settings = std::make_shared<AppSettings>(defaults);
    UpdaterDelegate delegate(settings);
    EXPECT_FALSE(delegate.shouldPromptForPermissionToCheck());
    EXPECT_EQ(delegate.feedURLString(), "https://downloads.velmora.io/mac/update.xml");
    settings->setIsTestEnvironment(true);
    EXPECT_EQ(delegate.feedURLString(), "https://downloads.velmora.io/mac/update_staging.xml");
    settings->setIsTestEnvironment(false);
    EXPECT_EQ(delegate.feedURLString(), "https://downloads.velmora.io/mac/update.xml");
    EXPECT_TRUE(UpdaterDelegate(settings, [] { return true; }).shouldPromptForPermissionToCheck());
}

TEST(UpdaterDelegateTest, LogLines) {
    auto logger = std::make_shared<velmora::testing::RecordingLineLogger>();
    UpdaterDelegate delegate(nullptr, nullptr, logger);
    delegate.didFinishLoadingAppcast(3);
    delegate.userDidSkipThisVersion({"Velmora 2", "2.0"});
    delegate.didNotFindUpdate("none");
    delegate.didFindValidUpdate({std::nullopt, "2.1"});
    delegate.willDownloadUpdate("https://downloads.velmora.io/x.deb");
    delegate.willDownloadUpdate(std::nullopt);
    delegate.didDownloadUpdate();
    delegate.failedToDownloadUpdate("offline");
    delegate.userDidCancelDownload();
    delegate.willExtractUpdate();
    delegate.didExtractUpdate();
    delegate.willInstallUpdate();
    delegate.willRelaunchApplication();
    delegate.willScheduleUpdateCheckAfterDelay(3600);
    delegate.willScheduleUpdateCheckAfterDelay(0.1);
    delegate.willNotScheduleUpdateCheck();
    delegate.didAbortWithError("bad signature");
    delegate.didFinishUpdateCycle("bad signature");
    delegate.didFinishUpdateCycle(std::nullopt);
    EXPECT_EQ(logger->lines(), (std::vector<std::string>{
                                   "info: [Updater] Did finish loading appcast with 3 item(-s)",
                                   "info: [Updater] User did skip this version: Velmora 2(2.0)",
                                   "info: [Updater] Did not find update with error: none",
                                   "info: [Updater] Did find valid update version: N/A(2.1)",
                                   "info: [Updater] Will download update from: https://downloads.velmora.io/x.deb",
                                   "info: [Updater] Will download update from: N/A",
                                   "info: [Updater] Did download update",
                                   "info: [Updater] Failed to download update with error: offline",
                                   "info: [Updater] User did cancel download",
                                   "info: [Updater] Will extract update",
                                   "info: [Updater] Did extract update",
                                   "info: [Updater] Will install update",
                                   "info: [Updater] Will relaunch application",
                                   "info: [Updater] Will schedule update check after delai: 3600.0 seconds",
                                   "info: [Updater] Will schedule update check after delai: 0.1 seconds",
                                   "info: [Updater] Will not schedule update check",
                                   "error: [Updater] Did abort with error: bad signature",
                                   "info: [Updater] Did finish update cycle with error: bad signature",
                                   "info: [Updater] Did finish update cycle",
                               }));
}

TEST(PackageManagedUpdaterTest, NeverChecksAndKeepsItsFlags) {
    testsupport::TempHome home;
    const auto file = home.path() / "defaults.json";
    {
        platform::PackageManagedUpdater updater(std::make_shared<platform::UserDefaults>(file));
        EXPECT_EQ(updater.startUpdating(), std::nullopt);
        EXPECT_FALSE(updater.canCheckNow());
        EXPECT_FALSE(updater.automaticChecksEnabled());
        EXPECT_FALSE(updater.automaticInstallEnabled());
        updater.setAutomaticChecksEnabled(true);
        updater.setAutomaticInstallEnabled(true);
    }
    platform::PackageManagedUpdater reopened(std::make_shared<platform::UserDefaults>(file));
    EXPECT_TRUE(reopened.automaticChecksEnabled());
    EXPECT_TRUE(reopened.automaticInstallEnabled());
    // Forced updates with an updater that cannot check: the flag is stored, nothing runs.
    auto updater = std::make_shared<platform::PackageManagedUpdater>(std::make_shared<platform::UserDefaults>(file));
    auto manager = AutoUpdateManager::create(
        updater, [] { return std::optional(std::vector{setting("client_force_auto_updates", "true")}); }, true,
        std::make_shared<velmora::testing::RecordingLineLogger>());
    EXPECT_TRUE(updater->automaticChecksEnabled());
}

} // namespace
