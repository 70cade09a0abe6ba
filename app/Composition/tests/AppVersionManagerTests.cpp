/*
 * Checks how AppVersionManager derives a status from a stored version check and the running
 * version, and what follows from it: a status notification, a logout or a forced refresh. A
 * manager acts while it is being created, so a test fills the in-memory settings before calling
 * make. Later changes are driven by replacing settings->check and posting the check notification
 * to the default center, on which the fixture also counts status posts.
 */
#include "Composition/AppVersion/AppVersionManager.h"
#include "testsupport/MainQueueWait.h"
#include "Core/NotificationNames.h"
#include "Core/tests/CoreTestSupport.h"

#include "platform/concurrency/RunLoop.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velmora;
using Status = AppVersionCheck::Status;

namespace {

class MemoryDeviceSettings final : public DeviceSettingsRepository {
public:
    MemoryDeviceSettings() : DeviceSettingsRepository(nullptr) {}
    std::optional<std::string> appVersion() const override { return version; }
    void setAppVersion(const std::optional<std::string>& value) override { version = value; }
    std::optional<AppVersionCheck> appVersionCheck() const override { return check; }
    void setAppVersionCheck(const std::optional<AppVersionCheck>& value) override { check = value; }
    std::optional<std::string> version;
    std::optional<AppVersionCheck> check;
};

class CountingRefresher final : public AppVersionCheckRefreshing {
public:
    void refreshNow() override { ++refreshes; }
    int refreshes = 0;
};

class Session final : public AppVersionSession {
public:
    bool hasStoredMember() const override { return member; }
    void logout(bool initiatedByUser) override {
        // The manager ends the session by itself, so a logout marked as started by the user would
        // be wrong.
        EXPECT_FALSE(initiatedByUser);
        ++logouts;
    }
    bool member = true;
    int logouts = 0;
};

class AppVersionManagerTest : public ::testing::Test {
protected:
    // Observing starts before a manager exists, so status posts made during creation are counted
    // as well.
    AppVersionManagerTest() {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            NotificationName::appVersionStatusDidChangeKey, [this](const platform::Notification&) { ++statusPosts; });
    }
    std::shared_ptr<AppVersionManager> make(std::optional<std::string> running) {
        return AppVersionManager::create(settings, refresher, session, std::move(running), logger);
    }

    std::shared_ptr<MemoryDeviceSettings> settings = std::make_shared<MemoryDeviceSettings>();
    std::shared_ptr<CountingRefresher> refresher = std::make_shared<CountingRefresher>();
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<velmora::testing::RecordingLineLogger> logger = std::make_shared<velmora::testing::RecordingLineLogger>();
    platform::ObserverToken token;
    int statusPosts = 0;
};

TEST_F(AppVersionManagerTest, StatusAtLaunch) {
    struct Case {
        std::optional<AppVersionCheck> check;
        std::optional<std::string> running;
        Status expected;
    };
    // The stored status applies when the running version is lower than the one in the check. Parts
    // compare as numbers, so 1.9.0 is below 1.10.0, and a version with fewer parts is the lower
    // one: 1.2 is below 1.2.0, but 1.2.0 is not below 1.2. An unknown running version is below
    // even 0.0.1, while a check without a version leaves the app supported.
    const std::vector<Case> cases = {
        {AppVersionCheck{Status::critical, "2.0.0"}, "2.0.0", Status::supported},
        {AppVersionCheck{Status::critical, "2.0.0"}, "1.9.9", Status::critical},
        {AppVersionCheck{Status::warning, "1.10.0"}, "1.9.0", Status::warning},
        {AppVersionCheck{Status::warning, "1.2"}, "1.2.0", Status::supported},
        {AppVersionCheck{Status::warning, "1.2.0"}, "1.2", Status::warning},
        {AppVersionCheck{Status::critical, "0.0.1"}, std::nullopt, Status::critical},
        {AppVersionCheck{Status::warning, std::nullopt}, "1.0", Status::supported},
        {std::nullopt, "1.0", Status::supported},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        settings->check = cases[i].check;
        // The fakes are shared by all rows, so the counts restart before each manager is created.
        session->logouts = 0;
        statusPosts = 0;
        auto manager = make(cases[i].running);
        EXPECT_EQ(manager->status(), cases[i].expected) << i;
        EXPECT_EQ(session->logouts, cases[i].expected == Status::critical ? 1 : 0) << i;
        EXPECT_EQ(statusPosts, cases[i].expected == Status::supported ? 0 : 1) << i;
    }
}

TEST_F(AppVersionManagerTest, CheckNotificationTakesTheStoredStatus) {
    // Without a version in the check there is nothing to compare at launch, which gives supported
    // even though the stored status is warning.
    settings->check = AppVersionCheck{Status::warning, std::nullopt};
    auto manager = make("1.0.0");
    EXPECT_EQ(manager->status(), Status::supported);

    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(NotificationName::appVersionCheckDidChangeKey);
    // The notification adopts the stored status as it is, without comparing versions.
    EXPECT_EQ(manager->status(), Status::warning);
    EXPECT_EQ(settings->version, "1.0.0");
    EXPECT_EQ(statusPosts, 1);
    // The same status again is no change, so nothing more is posted.
    center.post(NotificationName::appVersionCheckDidChangeKey);
    EXPECT_EQ(statusPosts, 1);

    // 0.1 is below the running 1.0.0, yet critical is adopted. The two posts change the status
    // once, raising statusPosts from 1 to 2, but each one logs the member out.
    settings->check = AppVersionCheck{Status::critical, "0.1"};
    center.post(NotificationName::appVersionCheckDidChangeKey);
    center.post(NotificationName::appVersionCheckDidChangeKey);
    EXPECT_EQ(manager->status(), Status::critical);
    EXPECT_EQ(statusPosts, 2);
    EXPECT_EQ(session->logouts, 2);

    // Nobody stored: no logout, the status still moves.
    session->member = false;
    center.post(NotificationName::appVersionCheckDidChangeKey);
    EXPECT_EQ(session->logouts, 2);

    // From another thread the status changes on the main queue.
    settings->check.reset();
    std::thread poster([&] { center.post(NotificationName::appVersionCheckDidChangeKey); });
    poster.join();
    // The poster has finished, but the main queue has not run yet, so the old status must still be
    // in place.
    EXPECT_EQ(manager->status(), Status::critical);
    // Running the main queue applies the change; with the check removed the status returns to
    // supported, which is the third post.
    EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return manager->status() == Status::supported; },
                                            std::chrono::seconds(5)));
    EXPECT_EQ(statusPosts, 3);
}

TEST_F(AppVersionManagerTest, ForcedRefreshOnFirstLaunchAndAfterAnUpdate) {
    const std::string skip = "info: [AppVersionManager] App version did not change, skip forced status update";
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> running;
        int refreshes;
    };
    // A refresh is forced when the stored version is unset or differs from the running one. An
    // unknown running version is treated as 0.0.0, so the last row counts as unchanged.
    const std::vector<Case> cases = {
        {std::nullopt, "1.0.0", 1},
        {"0.9.0", "1.0.0", 1},
        {"1.0.0", "1.0.0", 0},
        {"0.0.0", std::nullopt, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        settings->version = cases[i].stored;
        refresher->refreshes = 0;
        logger->clear();
        auto manager = make(cases[i].running);
        EXPECT_EQ(refresher->refreshes, cases[i].refreshes) << i;
        // The skip line and the refresh exclude each other: a launch produces exactly one of them.
        EXPECT_EQ(logger->count(skip), cases[i].refreshes == 0 ? 1u : 0u) << i;
    }
}

} // namespace
