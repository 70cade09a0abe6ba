/*
 * Checks which rows the main screen's data provider builds and when it asks the screen to reload.
 * The fixture joins the real database objects of its base class with a fake catalogue refresh, a
 * recording delegate and plain fields that the provider reads through callbacks. A typical test
 * changes the stored data or a field, calls build(), and compares the row kinds or runs a row's
 * action. Calling build() also hands over the reload callback, so reloads can be counted only
 * after the first build.
 */
#include "Core/NotificationNames.h"
#include "UI/Screens/Main/Logic/MainViewControllerDataProvider.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"

#include "platform/concurrency/PassthroughSubject.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/concurrency/VirtualClock.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using Kind = MainListRow::Kind;
using namespace std::chrono_literals;

// Stands in for the catalogue refresh and never finishes by itself. retry() marks it running and
// keeps the callback; a test ends it by clearing inProgress and then calling onUpdate, in that
// order, so that a rebuild no longer sees a running refresh.
class FakeCatalogueRefresh final : public GatewayCatalogueRefresh {
public:
    bool updateInProgress() const override { return inProgress; }
    bool isRefreshPending() const override { return pending; }
    void retry(std::function<void()> onUpdate) override {
        ++retries;
        inProgress = true;
        // The parameter hides the member of the same name, so this-> is needed to store it.
        this->onUpdate = std::move(onUpdate);
    }
    bool inProgress = false;
    bool pending = false;
    int retries = 0;
    std::function<void()> onUpdate;
};

class RecordingDelegate final : public MainViewActionsHandlerDelegate {
public:
    void openPreferences(const std::optional<std::vector<ForcedOrganizationSetting>>& enabled,
                         const std::optional<std::vector<ForcedOrganizationSetting>>& disabled) override {
        calls.push_back({enabled, disabled});
    }
    // One pair per call, the enabled settings first and the disabled ones second, so the size
    // tells how often preferences were opened.
    std::vector<std::pair<std::optional<std::vector<ForcedOrganizationSetting>>,
                          std::optional<std::vector<ForcedOrganizationSetting>>>>
        calls;
};

class MainDataProviderTest : public MainScreenTest {
protected:
    void SetUp() override {
        // The base goes first: it creates the handler, the repositories and the gateway providers
        // used below.
        MainScreenTest::SetUp();
        refresh = std::make_shared<FakeCatalogueRefresh>();
        coordinator = std::make_shared<RecordingDelegate>();
        // The handler does not keep its delegate alive; the fixture's pointer does, and a test can
        // drop it to play a coordinator that has gone.
        handler->delegate = coordinator;
        appSettings = std::make_shared<AppSettings>(defaults_);
        // Marked as checked by default, so the posture check cannot take over the screen in tests
        // about other rows.
        appSettings->setHasCheckedDSPCompliance(true);
        // The lambdas read the fixture's fields when called, so a test can change versionStatus or
        // a daemon flag after the provider exists and see it in the next build. The publishers are
        // separate: sending on one reports a change but does not set the matching field.
        provider = MainViewControllerDataProvider::make(
            {organizationProvider, pinnedProvider, sharedProvider, refresh, organizationSettings, acknowledged, handler,
             [this] { return versionStatus; }, appSettings,
             {[this] { return extensionDeactivated; }, platform::Publisher<bool>(extensionChanges)},
             {[this] { return helperUnavailable; }, platform::Publisher<bool>(helperChanges)}});
    }

    // Each call passes a reload callback that only counts. It does not rebuild, so a test must
    // call build() again to see the new rows.
    MainScreenContent build() {
        return provider->buildNotices([this] { ++reloads; });
    }
    static std::vector<Kind> kinds(const MainScreenContent& content) {
        std::vector<Kind> result;
        for (const auto& row : content.rows) result.push_back(row.kind);
        return result;
    }
    // One organization gateway and two shared ones, with "fr" pinned at order 0. A pinned gateway
    // keeps its shared row as well, so this data gives seven rows: three headers, one
    // organization, one pinned and two shared.
    void storeGateways() {
        store(catalogue({gateway(20, "hq", "Headquarters", {"ferrowave"})},
                        {gateway(10, "de", "Germany", {"ferrowave"}), gateway(11, "fr", "France", {"ferrowave"})}));
        pin({{"fr", 0}});
    }

    std::shared_ptr<FakeCatalogueRefresh> refresh;
    std::shared_ptr<RecordingDelegate> coordinator;
    std::shared_ptr<AppSettings> appSettings;
    std::shared_ptr<MainViewControllerDataProvider> provider;
    AppVersionCheck::Status versionStatus = AppVersionCheck::Status::supported;
    bool extensionDeactivated = false;
    platform::PassthroughSubject<bool> extensionChanges;
    bool helperUnavailable = false;
    platform::PassthroughSubject<bool> helperChanges;
    int reloads = 0;
};

TEST_F(MainDataProviderTest, ThreeSectionsInOrderWithPinnedIndices) {
    storeGateways();
    auto content = build();
    EXPECT_TRUE(content.showsConnectionStatus);
    EXPECT_FALSE(content.isPostureCheck);
    EXPECT_EQ(kinds(content), (std::vector<Kind>{Kind::header, Kind::organization, Kind::header, Kind::pinnedShared,
                                                 Kind::header, Kind::shared, Kind::shared}));
    EXPECT_EQ(content.rows[0].title, "Organization gateways");
    EXPECT_EQ(content.rows[2].title, "Pinned gateways");
    // The index counts within the pinned section: this is row 3 of the screen but pinned gateway
    // 0.
    EXPECT_EQ(content.rows[3].index, 0);
    EXPECT_EQ(content.rows[4].title, "Shared gateways");
}

TEST_F(MainDataProviderTest, PostureCheckTakesTheScreenUntilADeviceWasChecked) {
    struct Row {
        const char* value;
        bool checked;
        bool expected;
    };
    // "true", "1" and "yes" turn the check on; "false", "0", an empty value and no value leave it
    // off. In the last case the setting is on, but a device was already checked, so the lists
    // show.
    const std::vector<Row> rows{{"true", false, true},  {"1", false, true},      {"yes", false, true},
                                {"false", false, false}, {"0", false, false},    {"", false, false},
                                {nullptr, false, false},  {"true", true, false}};
    for (const auto& row : rows) {
        std::vector<OrganizationSetting> list{OrganizationSetting(
            "device_security_posture", "bool", "dsp", "", row.value ? std::optional<std::string>(row.value) : std::nullopt)};
        storeOrganizationSettings(list);
        // Acknowledged before building, so the changed-settings notice stays out of these cases
        // and only the value and the checked flag vary.
        acknowledged->acknowledgeCurrentSettings();
        appSettings->setHasCheckedDSPCompliance(row.checked);
        auto content = build();
        EXPECT_EQ(content.isPostureCheck, row.expected) << (row.value ? row.value : "(none)") << " " << row.checked;
        if (content.isPostureCheck) {
            EXPECT_FALSE(content.showsConnectionStatus);
            EXPECT_TRUE(content.rows.empty()) << "the lists are not even computed";
            // The counter runs on through all the cases, so the reload is measured against its
            // value just before.
            int before = reloads;
            content.onDidFinish();
            EXPECT_EQ(reloads, before + 1) << "finishing the check reloads";
        }
    }
}

TEST_F(MainDataProviderTest, NoticesInOrderAboveLoadingAndEmptyStates) {
    extensionDeactivated = true;
    versionStatus = AppVersionCheck::Status::warning;
    storeOrganizationSettings({OrganizationSetting("force_ward_mesh", "bool", "g", "", "true")});

    auto empty = build();
    // No gateways are stored yet, so the empty state closes the list. The warning comes before
    // both notices, and the version notice before the one about settings.
    EXPECT_EQ(kinds(empty), (std::vector<Kind>{Kind::warning, Kind::notification, Kind::notification, Kind::noGateways}));
    EXPECT_FALSE(empty.showsConnectionStatus);
    EXPECT_EQ(empty.rows[0].title, "The tunnel service is turned off");
    EXPECT_EQ(empty.rows[1].title, "A new version is available");
    EXPECT_FALSE(empty.rows[1].onClickAction) << "the app-version notice takes no clicks";
    EXPECT_EQ(empty.rows[2].title, "Your organization changed your settings");

    storeGateways();
    // Pending is stronger than in progress: it shows loading even though gateways are now stored,
    // whereas a refresh that is merely running leaves an existing list in place.
    refresh->pending = true;
    auto loading = build();
    EXPECT_EQ(kinds(loading), (std::vector<Kind>{Kind::warning, Kind::notification, Kind::notification, Kind::loading}));
    EXPECT_FALSE(loading.showsConnectionStatus) << "a pending refresh hides the panel and the gateway rows";

    // The warning's link opens the help page on the tunnel service.
    loading.rows[0].onClickAction();
    // Comparing the whole vector also proves that a single click opened a single page.
    EXPECT_EQ(opener->opened, std::vector<std::string>{MainViewActionsHandler::securitySettingsURL()});
}

// Each root daemon the member's connect met absent has its own warning, the tunnel
// service's first, each saying how to start it; its link opens the help page.
TEST_F(MainDataProviderTest, EachUnreachableDaemonHasItsWarningAboveTheLists) {
    storeGateways();
    struct Case {
        bool tunnelServiceOff;
        bool helperUnavailable;
        std::vector<std::string> warnings;
    };
    // The four combinations of two independent flags. With both set, the tunnel service's warning
    // must come first, and neither may replace the other.
    const std::vector<Case> cases{
        {false, false, {}},
        {true, false, {"The tunnel service is turned off"}},
        {false, true, {"The OpenVPN helper is not running"}},
        {true, true, {"The tunnel service is turned off", "The OpenVPN helper is not running"}},
    };
    for (const auto& c : cases) {
        extensionDeactivated = c.tunnelServiceOff;
        helperUnavailable = c.helperUnavailable;
        auto content = build();
        std::vector<std::string> warnings;
        for (const auto& row : content.rows) {
            if (row.kind == Kind::warning) warnings.push_back(row.title);
        }
        EXPECT_EQ(warnings, c.warnings) << c.tunnelServiceOff << c.helperUnavailable;
        EXPECT_TRUE(content.showsConnectionStatus);
        // The number of warnings is also the index of the first row after them: with two warnings,
        // row 2 must be a header. at() throws if the lists are absent, which fails the test
        // instead of reading past the end.
        EXPECT_EQ(content.rows.at(c.warnings.size()).kind, Kind::header) << "the lists follow the warnings";
    }
    // Both flags are still true from the last case, so row 1 is the helper's warning.
    auto content = build();
    ASSERT_EQ(content.rows.at(1).title, "The OpenVPN helper is not running");
    EXPECT_NE(content.rows.at(1).message.find("sudo systemctl start velmora-openvpn-helper"), std::string::npos)
        << content.rows.at(1).message;
    content.rows.at(1).onClickAction();
    EXPECT_EQ(opener->opened, std::vector<std::string>{MainViewActionsHandler::securitySettingsURL()});
}

// The screen learns of the helper's state as it changes, as it does of the tunnel service's.
TEST_F(MainDataProviderTest, TheHelpersStateChangeReloadsTheScreen) {
    // The content is not needed; this call stores the reload callback, without which the sends
    // below would count nothing.
    build();
    // helperUnavailable stays false throughout: the reload comes from the published change alone,
    // not from reading the field.
    helperChanges.send(true);
    EXPECT_EQ(reloads, 1);
    helperChanges.send(true);
    EXPECT_EQ(reloads, 1) << "the same state again reloads nothing";
    helperChanges.send(false);
    EXPECT_EQ(reloads, 2);
}

TEST_F(MainDataProviderTest, ExtensionStatesOtherThanDeactivatedAddNothing) {
    storeGateways();
    extensionDeactivated = false;
    EXPECT_EQ(build().rows.front().kind, Kind::header);
}

TEST_F(MainDataProviderTest, ClosingTheVersionNoticeHidesItForTheProcess) {
    storeGateways();
    versionStatus = AppVersionCheck::Status::warning;
    auto content = build();
    ASSERT_EQ(content.rows.front().kind, Kind::notification);
    // Closing reloads at once and is remembered by the provider, so the next build leaves the
    // notice out although the status is still warning.
    content.rows.front().onCloseAction();
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(provider->appVersionStatusNotificationHasBeenDismissed());
    EXPECT_EQ(build().rows.front().kind, Kind::header);
    // This notification reloads without any wait, unlike the one for organization settings, so no
    // clock is needed here.
    platform::NotificationCenter::defaultCenter().post(NotificationName::appVersionStatusDidChangeKey);
    EXPECT_EQ(reloads, 2) << "a status change reloads";
    EXPECT_EQ(build().rows.front().kind, Kind::header) << "but the notice stays closed";
    // With the notice closed, neither of the other statuses puts a row above the lists.
    for (auto status : {AppVersionCheck::Status::supported, AppVersionCheck::Status::critical}) {
        versionStatus = status;
        EXPECT_EQ(build().rows.front().kind, Kind::header);
    }
}

TEST_F(MainDataProviderTest, ForcedSettingsNoticeOpensOrClosesAndAcknowledges) {
    storeGateways();
    storeOrganizationSettings({OrganizationSetting("force_ward_mesh", "bool", "g", "", "true")});
    auto content = build();
    ASSERT_EQ(content.rows.front().kind, Kind::notification);
    // A click does three things: it opens preferences with the forced settings, acknowledges them,
    // and reloads. The setting is "true", so it arrives in the first, enabled list.
    content.rows.front().onClickAction();
    ASSERT_EQ(coordinator->calls.size(), 1u);
    ASSERT_TRUE(coordinator->calls[0].first);
    EXPECT_EQ(coordinator->calls[0].first->size(), 1u);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(build().rows.front().kind, Kind::header) << "acknowledged: the notice is gone";

    // The value now differs from the acknowledged one, so the notice returns. The same happens
    // below when it goes back to "true": what counts is the last acknowledged value, not whether a
    // value was ever seen.
    storeOrganizationSettings({OrganizationSetting("force_ward_mesh", "bool", "g", "", "false")});
    content = build();
    ASSERT_EQ(content.rows.front().kind, Kind::notification);
    content.rows.front().onCloseAction();
    EXPECT_EQ(coordinator->calls.size(), 1u) << "closing opens nothing";
    EXPECT_EQ(build().rows.front().kind, Kind::header);

    // With the coordinator gone, a click still acknowledges but opens nothing.
    storeOrganizationSettings({OrganizationSetting("force_ward_mesh", "bool", "g", "", "true")});
    // Drops the last owning pointer, so the handler finds no delegate when the row is clicked.
    coordinator.reset();
    build().rows.front().onClickAction();
    EXPECT_EQ(build().rows.front().kind, Kind::header);
}

TEST_F(MainDataProviderTest, EmptyStateRetriesAndShowsLoadingWhileTheRefreshRuns) {
    auto content = build();
    ASSERT_EQ(kinds(content), std::vector<Kind>{Kind::noGateways});
    // The fake turns inProgress on during the retry, so the reload that follows already finds a
    // running refresh, and with no gateways stored the next build shows loading.
    content.rows.back().onClickAction();
    EXPECT_EQ(refresh->retries, 1);
    EXPECT_EQ(reloads, 1) << "the screen reloads at once";
    EXPECT_EQ(kinds(build()), std::vector<Kind>{Kind::loading});
    storeGateways();
    // Plays the end of the refresh: the flag is cleared first, then the callback kept by retry()
    // runs and leads to the second reload.
    refresh->inProgress = false;
    refresh->onUpdate();
    EXPECT_EQ(reloads, 2) << "and again when the refresh ends";
    EXPECT_TRUE(build().showsConnectionStatus);
    // Gateways present and a refresh running (not pending): the list stays.
    refresh->inProgress = true;
    EXPECT_EQ(build().rows.front().kind, Kind::header);
}

TEST_F(MainDataProviderTest, ObserversReloadOnlyOnceAReloadActionIsStored) {
    // Set up before anything can start a timer, so the one-second delay runs on virtual time that
    // the test moves by hand.
    platform::VirtualClock::Scope clock;
    extensionChanges.send(true);
    EXPECT_EQ(reloads, 0) << "no reload action yet";
    build();
    // The true sent before the first build caused no reload but was still remembered, so this one
    // counts as a repeat. Only the false after it is a change, which makes one reload and not two.
    extensionChanges.send(true);
    extensionChanges.send(false);
    EXPECT_EQ(reloads, 1) << "a repeated status is dropped";

    platform::NotificationCenter::defaultCenter().post(NotificationName::organizationSettingsDidChangeNotificationKey);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(reloads, 1) << "the provider's own reload waits a second";
    clock.advance(999ms);
    // The queue is drained before each check so that a reload already queued would have run;
    // otherwise the count at 999 ms could look right merely because the work was still waiting.
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(reloads, 1);
    clock.advance(1ms);
    platform::RunLoop::drainMainQueue();
    EXPECT_EQ(reloads, 2);

    // The build results were not kept, so this frees the provider. A version notification reloads
    // at once while the provider lives, so an unchanged count shows that its observer no longer
    // acts.
    provider.reset();
    platform::NotificationCenter::defaultCenter().post(NotificationName::appVersionStatusDidChangeKey);
    EXPECT_EQ(reloads, 2) << "observers hold the provider weakly";
}

} // namespace
} // namespace velmora::testing
