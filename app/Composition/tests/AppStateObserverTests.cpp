/*
 * Feeds sequences of AppState values to an AppStateObserver and checks the notifications,
 * settings, log lines and connection reports that result. The fixture gives the observer recording
 * fakes and one subject; a test sends states into the subject, moves a virtual clock with wait,
 * and then reads what the fakes collected. Delays of 5 and 10 seconds therefore cost no real time
 * and can be hit exactly. Connection reports are tested apart from this flow, by calling
 * logConnectionActivity directly.
 */
#include "Composition/AppState/AppStateObserver.h"
#include "Core/tests/CoreTestSupport.h"

#include "platform/concurrency/CurrentValueSubject.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velmora;
using clientapi::ServerBundle;
using clientapi::ServerProtocol;
using namespace std::chrono_literals;

namespace {

class RecordingNotificator final : public LocalNotificator {
public:
    void notify(const std::string& title, const std::string& body) override { shown.emplace_back(title, body); }
    std::vector<std::pair<std::string, std::string>> shown;
};

class NotificationsSwitch final : public StatusNotificationsStatusProvider {
public:
    bool isStatusNotificationsEnabled() const override { return enabled; }
    bool enabled = true;
};

class MemoryUserSettings final : public UserSettingsRepository {
public:
    // The base gets a null argument; the two overrides work on the settings field instead of going
    // through it.
    MemoryUserSettings() : UserSettingsRepository(nullptr) {}
    UserSettings currentSettings() const override { return settings; }
    void setRecentGatewayIdentifiers(const std::vector<std::string>& value) override {
        settings.recentGatewayIdentifiers = value;
    }
    UserSettings settings;
};

struct Report {
    std::string serverIp, privateIp;
    ServerProtocol protocol;
    bool smartAccess;
};

// The gateway has to stay above the states, because globals in one source file are initialised
// from top to bottom and each state is built from it.
const ServerBundle gw(7, "gw-7", "Frankfurt", "private", true);
const AppState connecting = AppState::connecting(gw, "1.1.1.1", ServerProtocol::udp);
const AppState connected =
    AppState::connected(gw, "1.1.1.1", ServerProtocol::udp, std::nullopt, "203.0.113.9", "10.8.0.2");
const AppState disconnected = AppState::disconnected(gw, "1.1.1.1", ServerProtocol::udp);

class AppStateObserverTest : public ::testing::Test {
protected:
    AppStateObserverTest() {
        // The callbacks read orgSettings, windowKey and reportFails through this when they are
        // called, so a test can change them after the observer exists. Of the two delays, 5.0
        // applies to a connection started from disconnected and 10.0 to an established connection
        // that was interrupted.
        observer = std::make_shared<AppStateObserver>(AppStateObserver::Dependencies{
            notificator, notifications, userSettings, subject,
            [this](const std::string& server, const std::string& privateIp, ServerProtocol protocol, bool smart) {
                // The report is recorded before the outcome is chosen, so a failing report is
                // still counted.
                reports.push_back({server, privateIp, protocol, smart});
                return reportFails ? platform::Promise<void>::rejected(std::make_exception_ptr(std::runtime_error("offline")))
                                   : platform::Promise<void>::resolved();
            },
            [this] { return orgSettings; }, [this] { return windowKey; }, AppStateTransitionConfig{5.0, 10.0}, logger});
        observer->startObserving();
    }

    void send(const AppState& state) { subject.send(state); }
    // Moving the clock makes delayed work due, and draining the main queue afterwards runs what
    // was queued there, so an assertion right after wait sees the effect.
    void wait(platform::Duration duration) {
        clock.advance(duration);
        platform::RunLoop::drainMainQueue();
    }
    size_t shownCount() const { return notificator->shown.size(); }

    // Declared first, so virtual time is in force before the subject and the observer are built
    // and ends only after both are gone.
    platform::VirtualClock::Scope clock;
    std::shared_ptr<RecordingNotificator> notificator = std::make_shared<RecordingNotificator>();
    std::shared_ptr<NotificationsSwitch> notifications = std::make_shared<NotificationsSwitch>();
    std::shared_ptr<MemoryUserSettings> userSettings = std::make_shared<MemoryUserSettings>();
    platform::CurrentValueSubject<AppState> subject{AppState::disconnected()};
    std::shared_ptr<velmora::testing::RecordingLineLogger> logger = std::make_shared<velmora::testing::RecordingLineLogger>();
    std::vector<Report> reports;
    bool reportFails = false;
    std::vector<OrganizationSetting> orgSettings;
    bool windowKey = false;
    // Declared last, so it is destroyed before the fakes and flags that its callbacks use.
    std::shared_ptr<AppStateObserver> observer;
};

TEST_F(AppStateObserverTest, ConnectTimes) {
    // Connected after 2 s: only the connected notification.
    send(disconnected);
    send(connecting);
    wait(2s);
    EXPECT_EQ(shownCount(), 0u);
    send(connected);
    // No wait is needed, because the notification is shown before send returns.
    EXPECT_EQ(shownCount(), 1u);
    // By 12 s the 5 s mark is long past, so an unchanged count proves that connecting at 2 s
    // dropped the pending notification.
    wait(10s);
    EXPECT_EQ(shownCount(), 1u);

    // Connected after 7 s: connecting at 5 s, then connected.
    send(disconnected);
    // A drop from connected to disconnected shows a notification of its own, so the record is
    // emptied to count this round from zero.
    notificator->shown.clear();
    send(connecting);
    // 4.9 s stays just below the 5 s delay, and the next 0.2 s brings the total to 5.1 s.
    wait(4900ms);
    EXPECT_EQ(shownCount(), 0u);
    wait(200ms);
    EXPECT_EQ(shownCount(), 1u);
    wait(2s);
    send(connected);
    EXPECT_EQ(shownCount(), 2u);
}

TEST_F(AppStateObserverTest, Interruptions) {
    // These two states only establish a connection to interrupt; what they show is discarded.
    send(connecting);
    send(connected);
    notificator->shown.clear();
    // 4 s: nothing.
    send(connecting);
    wait(4s);
    send(connected);
    // The total reaches 24 s, far past the 10 s delay. Zero notifications means the timer was
    // cancelled and that a short interruption ends without a connected notification either.
    wait(20s);
    EXPECT_EQ(shownCount(), 0u);
    // 12 s: connecting at 10 s, then connected.
    send(connecting);
    wait(9s);
    EXPECT_EQ(shownCount(), 0u);
    // 9 s already exceeds the 5 s delay without a notification, and 9 + 1 lands exactly on 10 s,
    // where it must appear.
    wait(1s);
    EXPECT_EQ(shownCount(), 1u);
    // Once the interruption has been announced, its end must be announced too, which takes the
    // count from 1 to 2 below.
    EXPECT_TRUE(observer->shouldNotifyNextConnected());
    wait(2s);
    send(connected);
    EXPECT_EQ(shownCount(), 2u);
    // A drop straight to disconnected shows at once.
    send(disconnected);
    EXPECT_EQ(shownCount(), 3u);
}

TEST_F(AppStateObserverTest, KeyWindowAndSwitchedOffShowNothingButFlagsMove) {
    for (int variant = 0; variant < 2; ++variant) {
        // Variant 0 has a key window with notifications on, variant 1 has no key window with
        // notifications off, so each condition is shown to silence the observer alone.
        windowKey = variant == 0;
        notifications->enabled = variant == 0;
        send(disconnected);
        send(connecting);
        EXPECT_TRUE(observer->shouldNotifyNextConnected());
        wait(6s);
        send(connected);
        EXPECT_FALSE(observer->shouldNotifyNextConnected());
        // This drop would otherwise show at once, so it also covers the silencing of notifications
        // that have no delay.
        send(disconnected);
        EXPECT_EQ(shownCount(), 0u) << variant;
    }
}

TEST_F(AppStateObserverTest, UnknownTransitionsAreLogged) {
    send(connected);
    // Lines from reaching connected are discarded, so the total of two below belongs to the two
    // steps through disconnecting.
    logger->clear();
    send(AppState::disconnecting(gw));
    send(disconnected);
    EXPECT_EQ(logger->count("error: [AppStateObserver] got unknown state transition from `Connected to gw-7` to "
                            "`Disconnecting`"),
              1u);
    EXPECT_EQ(logger->count("error: [AppStateObserver] got unknown state transition from `Disconnecting` to "
                            "`Disconnected from gw-7`"),
              1u);
    EXPECT_EQ(logger->lines().size(), 2u);
    EXPECT_EQ(shownCount(), 0u);
}

TEST_F(AppStateObserverTest, RecentGatewaysGrowAtTheEnd) {
    // The list goes from {other} to {other, gw-7} to {other, gw-7, gw-7}: a connection appends its
    // gateway, keeps older entries and does not remove duplicates.
    userSettings->settings.recentGatewayIdentifiers = {"other"};
    for (int i = 0; i < 2; ++i) {
        send(disconnected);
        send(connecting);
        send(connected);
    }
    EXPECT_EQ(userSettings->settings.recentGatewayIdentifiers, (std::vector<std::string>{"other", "gw-7", "gw-7"}));
}

TEST_F(AppStateObserverTest, ConnectionReport) {
    struct Case {
        AppState state;
        std::string line;
        bool reported;
    };
    // Each rejected row spoils one value and keeps the others usable, so the expected line names
    // the value at fault. An empty server address counts as missing, and so does a user address
    // made only of whitespace.
    const std::vector<Case> cases = {
        {AppState::connected(gw, std::nullopt, ServerProtocol::udp, std::nullopt, "p", "i"),
         "debug: [AppStateObserver] Could not parse server IP, will not log connection data.", false},
        {AppState::connected(gw, "", ServerProtocol::udp, std::nullopt, "p", "i"),
         "debug: [AppStateObserver] Could not parse server IP, will not log connection data.", false},
        {AppState::connected(gw, "1.1.1.1", ServerProtocol::udp, std::nullopt, " \n\t", "i"),
         "debug: [AppStateObserver] Could not parse user IP, will not log connection data.", false},
        {AppState::connected(gw, "1.1.1.1", std::nullopt, std::nullopt, "p", "i"),
         "debug: [AppStateObserver] Could not parse server protocol, will not log connection data.", false},
        {AppState::connected(gw, "1.1.1.1", ServerProtocol::udp, std::nullopt, "p", std::nullopt),
         "debug: [AppStateObserver] Could not parse internal IP, will not log connection data.", false},
        {connected, "debug: [AppStateObserver] Will log connection data", true},
    };
    for (const auto& c : cases) {
        reports.clear();
        logger->clear();
        observer->logConnectionActivity(c.state);
        platform::RunLoop::drainMainQueue();
        EXPECT_EQ(logger->count(c.line), 1u) << c.line;
        EXPECT_EQ(reports.size(), c.reported ? 1u : 0u) << c.line;
    }
    // Reports and log lines are cleared in each round, so these checks see the last row only. The
    // complete state must therefore stay at the end of the table.
    EXPECT_EQ(logger->count("info: [AppStateObserver] Did log connection successfully"), 1u);
    EXPECT_EQ(reports[0].privateIp, "10.8.0.2");
    EXPECT_FALSE(reports[0].smartAccess);

    // With no organization settings smartAccess was false; this entry with the value YES turns it
    // on for the next report.
    orgSettings = {OrganizationSetting("smart_access", std::nullopt, std::nullopt, std::nullopt, "YES")};
    reportFails = true;
    logger->clear();
    reports.clear();
    observer->logConnectionActivity(connected);
    platform::RunLoop::drainMainQueue();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].smartAccess);
    EXPECT_EQ(logger->count("error: [AppStateObserver] Did fail to log connection with: offline"), 1u);
}

} // namespace
