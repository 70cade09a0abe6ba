/*
 * Exercises the auto-connect tab without widgets: the gateway dropdown, the loading of stored
 * settings, and what each change stores, reports and re-evaluates. The fixture builds a view model
 * on fakes and recorders, so a test sets up the fakes, makes the model, calls it and then reads
 * its state, the settings and the recorded events. Changes made by a direct call are checked at
 * once. Those that arrive as notifications are posted from another thread and reach the model
 * later, so the test runs the queue until the state shows them.
 */
#include "UI/Screens/Preferences/Logic/AutoConnectViewModel.h"
#include "UI/Screens/Preferences/Logic/tests/PreferencesTabsTestSupport.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"
#include "VPN/NetworkStatus.h"

#include "platform/concurrency/NotificationCenter.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

using namespace velmora::testing;

// Turns rows into short lines for comparison: a separator is "---", a header is bracketed, and a
// choice is its name plus "#" and its id. A choice without an id has no "#", which sets "-" apart
// from a nameless gateway such as "#11".
std::vector<std::string> describe(const std::vector<AutoConnectDataProvider::Row>& rows) {
    std::vector<std::string> lines;
    for (const auto& [type, item] : rows) {
        switch (type) {
        case DropdownItemType::separator: lines.push_back("---"); break;
        case DropdownItemType::header: lines.push_back("[" + item.name + "]"); break;
        case DropdownItemType::other:
            lines.push_back(item.name + (item.identifier ? "#" + std::to_string(*item.identifier) : std::string()));
            break;
        }
    }
    return lines;
}

class AutoConnectTest : public MainScreenTest {
protected:
    // The base runs first, because the dropdown provider is built from providers that belong to
    // the base fixture.
    void SetUp() override {
        MainScreenTest::SetUp();
        provider = std::make_shared<AutoConnectDataProvider>(organizationProvider, pinnedProvider, sharedProvider);
    }
    // Stores two organization gateways and two shared ones. Cut to 32 bits, 5000000000 would
    // become 705032704, so a narrowed id shows up as a mismatch. Gateway 11 has an empty name and
    // an IKEv2 technology, for the tests on ordering and on reported technologies.
    void storeCatalogue() {
        // A 64-bit id: the setting holds the gateway's numeric id, never a narrowed one.
        store(catalogue({gateway(20, "hq", "Headquarters", {"ferrowave"}), gateway(5000000000, "lab", "Lab <b>2</b>", {"openvpn_udp"})},
                        {gateway(10, "de", "Germany", {"ferrowave", "openvpn_udp"}),
                         gateway(11, "fr", std::string(), {"ikev2_ipsec", "openvpn_tcp"}, true)}));
    }
    // The model takes its first state while it is being made, so the fakes and settings must be
    // set before this call; some tests read the state without calling viewDidLoad. The change
    // counter is attached afterwards and does not count that first load. The closures hold a bare
    // pointer to the fixture, so a model must not be used after its test ends.
    std::shared_ptr<AutoConnectViewModel> makeModel() {
        AutoConnectViewModel::Dependencies d;
        d.ssidProvider = ssid;
        d.evaluateTrustedWiFi = [this](const std::string& name) { evaluations.push_back(name); };
        d.userSettingsRepository = settings;
        d.autoConnectDataProvider = provider;
        d.alwaysOnVPNConfiguration = alwaysOn;
        d.serverBundles = servers;
        d.tallyra = analytics;
        // Records the name, a colon, then each technology followed by a space, so a nameless
        // gateway with one technology gives ":openvpn_tcp " with the trailing space.
        d.trackGatewaySelection = [this](const clientapi::ServerBundle& bundle) {
            std::string technologies;
            for (const auto& t : bundle.technologies.value_or(std::vector<clientapi::Technology>{})) technologies += t.identifier.value_or("?") + " ";
            gatewayEvents.push_back(bundle.name.value_or("") + ":" + technologies);
        };
        auto model = AutoConnectViewModel::make(std::move(d));
        model->onChange = [this] { ++changes; };
        return model;
    }

    std::shared_ptr<AutoConnectDataProvider> provider;
    std::shared_ptr<FakeSSIDProvider> ssid = std::make_shared<FakeSSIDProvider>();
    std::shared_ptr<FakeAlwaysOnCondition> alwaysOn = std::make_shared<FakeAlwaysOnCondition>();
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    // One network name for each evaluation asked for, so its size counts the evaluations.
    std::vector<std::string> evaluations;
    std::vector<std::string> gatewayEvents;
    int changes = 0;
};

// A section shows up only when it has gateways, and each brings its own separator and header. "-"
// stands first in every list.
TEST_F(AutoConnectTest, GatewayChoices) {
    const std::string org = localizedString("organization_gateways");
    const std::string shared = localizedString("shared_gateways");
    EXPECT_EQ(describe(provider->makeDropdownItems()), (std::vector<std::string>{"-"})) << "no sections: only \"-\"";

    storeCatalogue();
    pin({{"de", 0}});  // pinned gateways make no section of their own
    // Gateway 11 comes before Germany although the catalogue lists it second, so the rows do not
    // simply follow the stored order.
    EXPECT_EQ(describe(provider->makeDropdownItems()),
              (std::vector<std::string>{"-", "---", "[" + org + "]", "Headquarters#20", "Lab <b>2</b>#5000000000", "---",
                                        "[" + shared + "]", "#11", "Germany#10"}));

    // The new catalogue has no organization gateways, so that section goes away together with its
    // separator and header.
    store(catalogue({}, {gateway(10, "de", "Germany", {"ferrowave"})}));
    EXPECT_EQ(describe(provider->makeDropdownItems()), (std::vector<std::string>{"-", "---", "[" + shared + "]", "Germany#10"}));

    // As the dropdown takes them: the same lines, the header disabled.
    auto entries = DropdownMenuModel::entries(AutoConnectDataProvider::sections(provider->makeDropdownItems()));
    // Stops the test on a wrong size, since the next lines index into the entries: "-", separator,
    // header, then Germany at index 3.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, DropdownMenuEntry::Kind::item);
    EXPECT_EQ(entries[1].kind, DropdownMenuEntry::Kind::separator);
    EXPECT_EQ(entries[2].kind, DropdownMenuEntry::Kind::header);
    EXPECT_EQ(DropdownMenuModel::indexOfTag(entries, 10), 3u);
}

// Each part of the state has its own source: "remove" comes from Office being in the trusted list,
// the visible info from the always-on condition, and the disabled segment from no row being
// selected.
TEST_F(AutoConnectTest, LoadsTheStoredSettings) {
    storeCatalogue();
    settings->setAutoConnectOnUntrustedWifiEnabled(true);
    settings->setAutoConnectOnAppLaunchBundleId(5000000000);
    settings->setAutoConnectTrustedSSIDs({"Home", "Office"});
    ssid->ssid = "Office";
    alwaysOn->on = true;
    auto model = makeModel();
    model->viewDidLoad();
    const auto& s = model->state();
    EXPECT_EQ(s.currentNetwork, "Office");
    EXPECT_EQ(s.trustButtonTitle, localizedString("remove"));
    EXPECT_TRUE(s.trustButtonEnabled);
    EXPECT_TRUE(s.untrustedWiFiOn);
    // The launch switch was never turned on, yet the gateway chosen for it is still loaded; the
    // two settings are independent.
    EXPECT_FALSE(s.appLaunchOn);
    EXPECT_EQ(s.selectedGatewayId, 5000000000);
    EXPECT_EQ(s.trustedNetworks, (std::vector<std::string>{"Home", "Office"}));
    EXPECT_FALSE(s.segmentEnabled);
    EXPECT_FALSE(s.infoHidden);
    EXPECT_EQ(analytics->events, (std::vector<std::string>{"Preferences|Open Auto-connect preferences|"}));
    EXPECT_TRUE(evaluations.empty()) << "opening changes nothing";

    // The trusted list still holds both networks, but with no current network there is nothing to
    // match, so the title falls back to "trust" and the button is disabled.
    ssid->ssid.reset();
    alwaysOn->on = false;
    auto offline = makeModel();
    EXPECT_EQ(offline->state().currentNetwork, localizedString("not_connected"));
    EXPECT_EQ(offline->state().trustButtonTitle, localizedString("trust"));
    EXPECT_FALSE(offline->state().trustButtonEnabled);
    EXPECT_TRUE(offline->state().infoHidden);
}

// Six changes are made on one network, and each must lead to exactly one evaluation, including
// switching off and choosing no gateway or an unknown one.
TEST_F(AutoConnectTest, EveryChangeIsStoredReportedAndReevaluated) {
    storeCatalogue();
    ssid->ssid = "Cafe";
    auto model = makeModel();
    NotificationRecorder notes;

    model->setUntrustedWiFiEnabled(true);
    model->setAppLaunchEnabled(true);
    model->setAppLaunchEnabled(false);
    model->selectGateway(11);          // a stored gateway: reported without its IKEv2 technology
    model->selectGateway(std::nullopt); // "-": stored as none, no gateway event
    model->selectGateway(999);         // no longer stored: kept, no event
    EXPECT_TRUE(settings->autoConnectOnUntrustedWifiEnabled());
    EXPECT_FALSE(settings->autoConnectOnAppLaunchEnabled());
    // The last selection wins: 11, then none, then 999.
    EXPECT_EQ(settings->autoConnectOnAppLaunchBundleId(), 999);
    EXPECT_EQ(evaluations, std::vector<std::string>(6, "Cafe"));
    EXPECT_EQ(analytics->events,
              (std::vector<std::string>{"Auto-connect|When using untrusted WiFi|Enabled when using untrusted WiFi",
                                        "Auto-connect|When app launches|Enabled when app launches",
                                        "Auto-connect|When app launches|Disabled when app launches"}));
    EXPECT_EQ(gatewayEvents, (std::vector<std::string>{":openvpn_tcp "}));
    // The six changes split into three notification names: one for the untrusted Wi-Fi switch, two
    // for the launch switch and three for the gateway selections.
    auto names = notes.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), NotificationName::autoConnectOnUntrustedWiFiDidChangeKey), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), NotificationName::autoConnectOnAppLaunchDidChangeKey), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), NotificationName::autoConnectToBundleDidChangeKey), 3);

    // Without a Wi-Fi network nothing is evaluated.
    model->networkStatusDidChange(NetworkStatus::notReachable());
    // The switch still changes here, but the count stays at six because the status above cleared
    // the current network.
    model->setUntrustedWiFiEnabled(false);
    EXPECT_EQ(evaluations.size(), 6u);
}

// trustNetwork works as a toggle on the current network, adding it at the end of the list or
// taking it out, and the button title follows. Removal by row depends on a valid selection.
TEST_F(AutoConnectTest, TrustingAndRemovingNetworks) {
    settings->setAutoConnectTrustedSSIDs({"Home"});
    ssid->ssid = "Cafe";
    auto model = makeModel();
    EXPECT_EQ(model->state().trustButtonTitle, localizedString("trust"));

    model->trustNetwork();
    EXPECT_EQ(settings->autoConnectTrustedSSIDs(), (std::vector<std::string>{"Home", "Cafe"}));
    EXPECT_EQ(model->state().trustButtonTitle, localizedString("remove"));
    model->trustNetwork();  // twice in a row: added, then removed
    EXPECT_EQ(settings->autoConnectTrustedSSIDs(), (std::vector<std::string>{"Home"}));
    EXPECT_EQ(model->state().trustButtonTitle, localizedString("trust"));

    model->removeSelectedNetwork();  // no selection: nothing
    EXPECT_EQ(settings->autoConnectTrustedSSIDs(), (std::vector<std::string>{"Home"}));
    // Row 0 is "Home", the one network left, so the segment that acts on a selection becomes
    // enabled.
    model->selectRow(0);
    EXPECT_TRUE(model->state().segmentEnabled);
    model->selectRow(7);  // past the list: no selection
    EXPECT_FALSE(model->state().segmentEnabled);
    model->selectRow(0);
    model->removeSelectedNetwork();
    EXPECT_TRUE(settings->autoConnectTrustedSSIDs().empty());
    // Removing the network also drops the selection, so a second removal could not hit another
    // row.
    EXPECT_FALSE(model->state().segmentEnabled);
    // Adding, removing by toggle and removing by row make three evaluations. Selecting rows and
    // removing without a selection make none.
    EXPECT_EQ(evaluations, std::vector<std::string>(3, "Cafe"));
}

TEST_F(AutoConnectTest, NetworkAndAlwaysOnChangesArriveOnTheMainQueue) {
    settings->setAutoConnectTrustedSSIDs({"Office"});
    ssid->ssid = "Cafe";
    auto model = makeModel();
    // Posts from a separate thread and joins it, so the captured references stay valid and the
    // post is over on return. The model's update may still be waiting for the main queue, hence
    // the runUntil calls after each post.
    auto post = [](const std::string& name, std::optional<platform::UserInfo> info) {
        std::thread([&] { platform::NotificationCenter::defaultCenter().post(name, {}, info); }).join();
    };

    struct Case {
        const char* name;
        NetworkStatus status;
        std::string shown;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"a named Wi-Fi network", NetworkStatus::reachable("Office"), "Office", true},
        {"reachable without a name", NetworkStatus::reachable(), localizedString("not_connected"), false},
        {"a name with markup stays as typed", NetworkStatus::reachable("<i>Guest</i>"), "<i>Guest</i>", true},
        {"unknown", NetworkStatus::unknown(), localizedString("not_connected"), false},
        {"not reachable", NetworkStatus::notReachable(), localizedString("not_connected"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        post(NotificationName::networkStatusDidChangeNotificationKey, networkStatusUserInfo(c.status));
        ASSERT_TRUE(apitest::runUntil([&] { return model->state().currentNetwork == c.shown; }, std::chrono::seconds(5)));
        EXPECT_EQ(model->state().trustButtonEnabled, c.enabled);
    }
    // The "remove" title for a trusted network; a status without a name keeps the last title.
    post(NotificationName::networkStatusDidChangeNotificationKey, networkStatusUserInfo(NetworkStatus::reachable("Office")));
    ASSERT_TRUE(apitest::runUntil([&] { return model->state().trustButtonTitle == localizedString("remove"); }));
    post(NotificationName::networkStatusDidChangeNotificationKey, networkStatusUserInfo(NetworkStatus::notReachable()));
    // The title is meant to stay the same here, so the wait watches the button's enabled flag
    // instead.
    ASSERT_TRUE(apitest::runUntil([&] { return !model->state().trustButtonEnabled; }));
    EXPECT_EQ(model->state().trustButtonTitle, localizedString("remove"));
    model->trustNetwork();  // no network: nothing
    EXPECT_EQ(settings->autoConnectTrustedSSIDs(), (std::vector<std::string>{"Office"}));

    // A missing status changes nothing.
    const int before = changes;
    post(NotificationName::networkStatusDidChangeNotificationKey, std::nullopt);
    // The condition never holds, so the queue runs for the full 50 ms and a wrongly made change
    // has time to reach the counter.
    apitest::runUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(changes, before);

    // The notification carries no value, so the fake must change before the post for the model to
    // find the new answer when it asks.
    alwaysOn->on = true;
    post(NotificationName::alwaysOnSettingDidChange, std::nullopt);
    ASSERT_TRUE(apitest::runUntil([&] { return !model->state().infoHidden; }));
}

} // namespace
} // namespace velmora
