/*
 * Runs the whole main screen against small in-memory services and checks what it shows, how tall
 * it gets and which events it sends. The fixture holds the doubles as shared pointers, so a test
 * can set them up before build() and still steer or read them while the screen lives. build()
 * passes them into the screen's services, so a choice such as the always-on banner has to be made
 * before that call. Where the screen reacts through the event loop, the tests pump it before they
 * look.
 */
#include "Core/NotificationNames.h"
#include "UI/Screens/Main/MainViewController.h"
#include "UI/Testing/UiTesting.h"

#include "platform/concurrency/CurrentValueSubject.h"

#include <QVBoxLayout>
#include <algorithm>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace uitesting;

// Always reports disconnected, so the screen's content depends on the other doubles alone.
class ScreenState final : public AppStateProviding {
public:
    AppState currentState() const override { return AppState::disconnected(); }
    platform::Publisher<AppState> statePublisher() const override { return subject; }
    platform::CurrentValueSubject<AppState> subject{AppState::disconnected()};
};

class NoConnection final : public GatewayConnectionControl {
public:
    VPNStatus status(const std::optional<clientapi::ServerBundle>&) const override { return VPNStatus::disconnected(); }
    void connect(const clientapi::ServerBundle&) override {}
    void disconnect() override {}
};

// Supplies one section whose length the test sets through count. The gateways are made anew on
// each call, so a later reload sees the current count.
class OneSection final : public GatewaysDataProvider {
public:
    std::weak_ptr<GatewaysDataProviderDelegate> delegate() const override { return {}; }
    void setDelegate(std::weak_ptr<GatewaysDataProviderDelegate>) override {}
    std::optional<GatewaySection> section() override {
        GatewaySection section{"Shared gateways", {}, true};
        for (int i = 0; i < count; ++i) {
            // With a count of 3 the ids are 1, 2 and 3 and the second arguments "de", "g1" and
            // "g2"; the title "Germany" is shared.
            section.gateways.push_back(std::make_shared<Gateway>(
                clientapi::ServerBundle(1 + i, i == 0 ? "de" : "g" + std::to_string(i), "Germany"),
                Gateway::State::disconnected(), false));
        }
        return section;
    }
    int count = 1;
};

// Organization settings held in memory.
class Settings final : public OrganizationSettingsRepository {
public:
    // The base gets no storage, so the settings come from the overridden read below.
    Settings() : OrganizationSettingsRepository(nullptr) {}
    std::vector<OrganizationSetting> organizationSettings() const override { return list; }
    std::vector<OrganizationSetting> list;
};

// Leaves each check unfinished and keeps its seal, so the test decides when the answer arrives and
// can look at the screen while it waits.
class PendingCheck final : public ComplianceChecking {
public:
    StatusPromise checkComplianceStatus() override {
        ++checks;
        auto [promise, seal] = StatusPromise::pending();
        seals.push_back(seal);
        return promise;
    }
    // Counts as a check as well, so a total of 1 also rules out a recheck.
    StatusPromise recheckComplianceStatus() override { return checkComplianceStatus(); }
    int checks = 0;
    std::vector<platform::Seal<std::optional<DSPComplianceStatus>>> seals;
};

class MainViewControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the file name keeps test processes running side by side from sharing
        // one settings file.
        defaults = std::make_shared<platform::UserDefaults>(
            std::filesystem::temp_directory_path() / ("velmora-main-" + std::to_string(::getpid()) + ".json"));
        appSettings = std::make_shared<AppSettings>(defaults);
        appSettings->setHasCheckedDSPCompliance(false);
    }
    void TearDown() override {
        // The path is copied first, because the defaults object is gone by the time the file is
        // removed.
        const auto file = defaults->file();
        // The settings write what they still hold as they go: before the file is removed.
        appSettings.reset();
        defaults.reset();
        std::filesystem::remove(file);
    }

    // Hands the screen to the caller, who has to let it go before TearDown, since it shares
    // ownership of the settings. Local variables in the test bodies take care of that.
    std::unique_ptr<MainViewController> build() {
        MainScreenServices services;
        services.appStateManager = std::make_shared<ScreenState>();
        services.connectionHelper = std::make_shared<NoConnection>();
        services.sharedGatewaysDataProvider = gateways;
        services.organizationSettingsRepository = settings;
        services.appSettings = appSettings;
        services.dspComplianceChecker = checker;
        services.loadUserServicesCredentials = [] { return platform::Promise<void>::resolved(); };
        // Left unset when the test has no banner status, which is how a screen without the banner
        // is built.
        if (alwaysOn) services.alwaysOnStatus = platform::Publisher<AlwaysOnStatus>(*alwaysOn);
        services.sendEvent = [this](const std::string& category, const std::string& action) {
            events.push_back(category + "/" + action);
        };
        return makeMainViewController({}, std::move(services));
    }

    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<AppSettings> appSettings;
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    // The always-on banner's status, when the screen shows the banner.
    std::shared_ptr<platform::CurrentValueSubject<AlwaysOnStatus>> alwaysOn;
    std::shared_ptr<OneSection> gateways = std::make_shared<OneSection>();
    std::shared_ptr<PendingCheck> checker = std::make_shared<PendingCheck>();
    std::vector<std::string> events;
};

// The posture setting has to be in the list before the screen is built. The check stays pending at
// first, which makes the state in between visible.
TEST_F(MainViewControllerTest, PostureCheckTakesTheListsPlaceUntilItFinishes) {
    settings->list = {OrganizationSetting("device_security_posture", "bool", "dsp", "", "true")};
    auto screen = build();
    screen->show();
    pump(20);
    EXPECT_FALSE(screen->connectionStatusView()->isVisible());
    EXPECT_FALSE(screen->mainListView()->isVisible());
    EXPECT_TRUE(screen->nonCompliantDeviceView()->isVisible());
    EXPECT_EQ(checker->checks, 1) << "showing the banner starts the check";
    // Answers the newest pending check; the list appears only after the event loop has run, hence
    // pumpUntil.
    checker->seals.back().fulfill(DSPComplianceStatus("allow"));
    EXPECT_TRUE(pumpUntil([&] { return screen->mainListView()->isVisible(); }));
    EXPECT_TRUE(appSettings->hasCheckedDSPCompliance());
    EXPECT_FALSE(screen->nonCompliantDeviceView()->isVisible());
    // The section header and its one gateway.
    EXPECT_EQ(screen->mainListView()->items().size(), 2u);
}

TEST_F(MainViewControllerTest, LogoutEmptiesTheListAndTheNextNotificationRefillsIt) {
    auto screen = build();
    EXPECT_EQ(screen->mainListView()->items().size(), 2u);
    // The screen is never shown here, so isVisible would be false whatever its state. isVisibleTo
    // asks whether the view would show if the screen did.
    EXPECT_TRUE(screen->connectionStatusView()->isVisibleTo(screen.get()));
    // The expectation follows with no pump in between, so the list has to be emptied while the
    // notification is being posted.
    platform::NotificationCenter::defaultCenter().post(NotificationName::didLogoutNotificationKey);
    EXPECT_TRUE(screen->mainListView()->items().empty());
    platform::NotificationCenter::defaultCenter().post(NotificationName::didLoginNotificationKey);
    EXPECT_EQ(screen->mainListView()->items().size(), 2u);
}

// The popover is as tall as what it shows: one gateway leaves no empty area under it, also
// with the always-on banner's wrapped text under the action bar; a long list stops at the
// popover's height and scrolls.
TEST_F(MainViewControllerTest, ThePopoverFitsItsRowsUpToItsHeight) {
    struct Case {
        int count;
        std::optional<AlwaysOnStatus> banner;
    };
    for (const auto& [count, banner] : std::vector<Case>{{1, std::nullopt},
                                                         {40, std::nullopt},
                                                         {1, AlwaysOnStatus::on(false)},
                                                         {1, AlwaysOnStatus::on(true)},
                                                         {40, AlwaysOnStatus::on(true)}}) {
        SCOPED_TRACE(testing::Message() << count << " gateways, banner " << (banner ? "shown" : "none"));
        gateways->count = count;
        // Drops the previous case's status; otherwise build() would give the banner to a case that
        // wants none.
        alwaysOn.reset();
        if (banner) alwaysOn = std::make_shared<platform::CurrentValueSubject<AlwaysOnStatus>>(*banner);
        auto screen = build();
        QWidget popover;
        auto* layout = new QVBoxLayout(&popover);
        layout->setContentsMargins(0, 0, 0, 0);
        // Ties the window to its layout's size hint, so the popover's height is the height the
        // screen asks for.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // The layout makes the popover the screen's parent and owner, so the unique_ptr has to
        // give it up or it would be deleted twice.
        layout->addWidget(screen.release());
        popover.show();
        pump(10);
        // release() left no pointer in the test, so the screen is looked up among the popover's
        // children.
        auto* main = popover.findChild<MainViewController*>();
        ASSERT_TRUE(main);
        auto* list = main->mainListView()->tableView();
        // The limit of 100000 is far beyond what 40 rows need, so this is the full height of the
        // rows, to compare with what the viewport really shows.
        const int rows = main->mainListView()->contentHeight(100000, MainViewController::popoverWidth);
        EXPECT_EQ(popover.width(), MainViewController::popoverWidth);
        if (count == 1) {
            EXPECT_LT(popover.height(), MainViewController::popoverHeight);
            // Every row shows, and no more than a few pixels stay empty under them (or what
            // the list's least height leaves).
            EXPECT_GE(list->viewport()->height(), rows);
            // Rows of 60 pixels, for example, allow a viewport of up to 62, or more if the list's
            // own minimum is larger.
            EXPECT_LE(list->viewport()->height(), std::max(rows + 2, list->minimumSizeHint().height()));
        } else {
            EXPECT_EQ(popover.height(), MainViewController::popoverHeight);
            // A viewport shorter than its rows means that the list has to scroll.
            EXPECT_LT(list->viewport()->height(), rows);
        }
    }
}

// Hides and shows the same screen twice, so an event sent once per screen object, or repeated
// within one opening, would fail the comparison.
TEST_F(MainViewControllerTest, EveryOpeningSendsOneShowEvent) {
    auto screen = build();
    for (int i = 0; i < 2; ++i) {
        screen->show();
        pump(10);
        screen->hide();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"Main/Show main screen", "Main/Show main screen"}));
}

} // namespace
} // namespace velmora
