#include "UI/Screens/Preferences/Logic/VPNProtocolScreenModel.h"
#include "UI/Screens/Preferences/Logic/VPNProtocolViewInteractor.h"
#include "UI/Screens/Preferences/Logic/tests/PreferencesTabsTestSupport.h"

#include "Core/LocalizedString.h"
#include "Core/NotificationNames.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace velmora::testing;
using clientapi::ServerProtocol;

TEST(VPNProtocolType, Table) {
    struct Case {
        VPNProtocolType type;
        const char* raw;
        const char* title;
        const char* description;
        std::optional<std::string> technology;
        std::optional<ServerProtocol> stored;
    };
    const std::vector<Case> cases{
        {VPNProtocolType::automatic, "automatic", "automatic_protocol", "automatic_protocol_description", std::nullopt, std::nullopt},
        {VPNProtocolType::ikev2, "ikev2", "ikev2_protocol", "ikev2_protocol_description", "ikev2_ipsec", ServerProtocol::ikev2},
        {VPNProtocolType::ovpnUdp, "ovpnUdp", "ovpn_udp_protocol", "ovpn_udp_protocol_description", "openvpn_udp", ServerProtocol::udp},
        {VPNProtocolType::ovpnTcp, "ovpnTcp", "ovpn_tcp_protocol", "ovpn_tcp_protocol_descriptiopn", "openvpn_tcp", ServerProtocol::tcp},
        {VPNProtocolType::ferrowave, "ferrowave", "ferrowave_protocol", "ferrowave_protocol_descriptiopn", "ferrowave",
         ServerProtocol::ferrowave},
    };
    ASSERT_EQ(cases.size(), allVPNProtocolTypes.size());
    auto table = englishLocalizableTable();
    ASSERT_TRUE(table);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allVPNProtocolTypes[i], c.type);
        EXPECT_EQ(rawValue(c.type), c.raw);
        EXPECT_EQ(vpnProtocolTypeFromRawValue(c.raw), c.type);
        EXPECT_EQ(titleKey(c.type), c.title);
        EXPECT_EQ(descriptionKey(c.type), c.description);
        EXPECT_TRUE(table->count(c.title));
        EXPECT_TRUE(table->count(c.description));
        EXPECT_EQ(technologyIdentifier(c.type), c.technology);
        EXPECT_EQ(serverProtocol(c.type), c.stored);
        EXPECT_EQ(vpnProtocolType(c.stored), c.type);
    }
    for (const char* other : {"Automatic", "ikev2_ipsec", "", "ovpnudp"}) EXPECT_FALSE(vpnProtocolTypeFromRawValue(other)) << other;
    EXPECT_EQ(vpnProtocolType(ServerProtocol::proxy), VPNProtocolType::automatic);
    EXPECT_EQ(vpnProtocolType(ServerProtocol::proxyThreatBlock), VPNProtocolType::automatic);
}

// The interactor's delegate: what it was told, and the confirmation it was asked to show.
struct Confirmation {
    std::string message;
    std::string informativeText;
    SettingsScreenPresenting::Style style;
    std::vector<SettingsScreenPresenting::Button> buttons;
};

class RecordingProtocolDelegate : public VPNProtocolViewInteractorDelegate {
public:
    void protocolDidChange(VPNProtocolType type) override { changes.push_back(rawValue(type)); }
    void presentConfirmation(const std::string& title, const std::string& message, SettingsScreenPresenting::Style style,
                             std::vector<SettingsScreenPresenting::Button> buttons) override {
        pending = Confirmation{title, message, style, std::move(buttons)};
    }
    std::vector<std::string> changes;
    std::optional<Confirmation> pending;
};

class VPNProtocolInteractorTest : public MainScreenTest {
protected:
    void SetUp() override {
        MainScreenTest::SetUp();
        interactor = std::make_shared<VPNProtocolViewInteractor>(settings, connection);
        interactor->delegate = delegate;
    }
    size_t count(const std::string& name) const {
        auto names = notes.names();
        return static_cast<size_t>(std::count(names.begin(), names.end(), name));
    }
    std::shared_ptr<FakeConnectionHelper> connection = std::make_shared<FakeConnectionHelper>();
    std::shared_ptr<RecordingProtocolDelegate> delegate = std::make_shared<RecordingProtocolDelegate>();
    std::shared_ptr<VPNProtocolViewInteractor> interactor;
    NotificationRecorder notes;
};

TEST_F(VPNProtocolInteractorTest, ConfirmationOnlyWhileATunnelRunsAndNotForAutomatic) {
    struct Case {
        const char* name;
        VPNStatus status;
        VPNProtocolType pick;
        bool asks;
    };
    const std::vector<Case> cases{
        {"connected, OpenVPN TCP", connectedStatus(), VPNProtocolType::ovpnTcp, true},
        {"connecting, Ferrowave", connectingStatus(), VPNProtocolType::ferrowave, true},
        {"connected, Automatic", connectedStatus(), VPNProtocolType::automatic, false},
        {"disconnected, IKEv2", VPNStatus::disconnected(), VPNProtocolType::ikev2, false},
        {"disconnecting, OpenVPN UDP", VPNStatus::disconnecting(20, std::nullopt, std::nullopt, std::nullopt),
         VPNProtocolType::ovpnUdp, false},
        {"invalid, Ferrowave", VPNStatus::invalid(), VPNProtocolType::ferrowave, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setPreferredProtocol(std::nullopt);
        delegate->pending.reset();
        delegate->changes.clear();
        connection->status = c.status;
        interactor->selectProtocol(c.pick);
        EXPECT_EQ(delegate->pending.has_value(), c.asks);
        if (c.asks) {
            EXPECT_FALSE(settings->preferredProtocol()) << "nothing stored before the answer";
            EXPECT_EQ(delegate->pending->message, localizedString("vpn_protocol_change_title"));
            EXPECT_EQ(delegate->pending->informativeText, localizedString("vpn_protocol_change_message"));
            EXPECT_EQ(delegate->pending->style, SettingsScreenPresenting::Style::warning);
            ASSERT_EQ(delegate->pending->buttons.size(), 2u);
            EXPECT_EQ(delegate->pending->buttons[0].first, localizedString("ok"));
            EXPECT_EQ(delegate->pending->buttons[1].first, localizedString("cancel"));
        } else {
            EXPECT_EQ(settings->preferredProtocol(), serverProtocol(c.pick));
            EXPECT_EQ(delegate->changes, (std::vector<std::string>{rawValue(c.pick)}));
        }
    }
}

TEST_F(VPNProtocolInteractorTest, OkStoresAndCancelReportsTheStoredChoice) {
    settings->setPreferredProtocol(ServerProtocol::udp);
    connection->status = connectedStatus();
    notes.clear();

    interactor->selectProtocol(VPNProtocolType::ovpnTcp);
    ASSERT_TRUE(delegate->pending);
    delegate->pending->buttons[1].second();  // cancel
    EXPECT_EQ(settings->preferredProtocol(), ServerProtocol::udp);
    EXPECT_EQ(delegate->changes, (std::vector<std::string>{"ovpnUdp"}));
    EXPECT_EQ(count(NotificationName::vpnProtocolDidChangeKey), 0u);
    EXPECT_EQ(count(NotificationName::gatewaysMustChange), 0u);

    interactor->selectProtocol(VPNProtocolType::ovpnTcp);
    delegate->pending->buttons[0].second();  // ok
    EXPECT_EQ(settings->preferredProtocol(), ServerProtocol::tcp);
    EXPECT_EQ(delegate->changes, (std::vector<std::string>{"ovpnUdp", "ovpnTcp"}));
    EXPECT_EQ(count(NotificationName::vpnProtocolDidChangeKey), 1u);
    EXPECT_EQ(count(NotificationName::gatewaysMustChange), 1u);

    // The stored choice again: nothing saved, but the gateways are still told.
    connection->status = VPNStatus::disconnected();
    interactor->selectProtocol(VPNProtocolType::ovpnTcp);
    EXPECT_EQ(count(NotificationName::vpnProtocolDidChangeKey), 1u);
    EXPECT_EQ(count(NotificationName::gatewaysMustChange), 2u);

    // A stored proxy reads as Automatic.
    settings->setPreferredProtocol(ServerProtocol::proxyThreatBlock);
    EXPECT_EQ(interactor->currentProtocol(), VPNProtocolType::automatic);
}

TEST_F(VPNProtocolInteractorTest, WithoutADelegateAConfirmedChoiceIsDropped) {
    interactor->delegate.reset();
    connection->status = connectedStatus();
    interactor->selectProtocol(VPNProtocolType::ikev2);
    EXPECT_FALSE(settings->preferredProtocol());

    // Answers that come after the interactor is gone do nothing.
    interactor->delegate = delegate;
    interactor->selectProtocol(VPNProtocolType::ikev2);
    auto confirmation = *delegate->pending;
    interactor.reset();
    confirmation.buttons[0].second();
    confirmation.buttons[1].second();
    EXPECT_FALSE(settings->preferredProtocol());
}

// Which radio rows are on, in row order (Automatic, Ferrowave, IKEv2, OpenVPN UDP, OpenVPN TCP).
std::string onRows(const std::vector<settings::Item>& items) {
    std::string marks;
    for (const auto& item : items) {
        const auto* group = item.as<settings::Item::Group>();
        if (!group) continue;
        for (const auto& row : group->items) {
            if (const auto* radio = row.as<settings::GroupItem::Radio>()) {
                marks += radio->isOn ? "x" : ".";
                EXPECT_TRUE(radio->enabled);
                EXPECT_TRUE(radio->action);
            }
        }
    }
    return marks;
}

class VPNProtocolScreenTest : public VPNProtocolInteractorTest {
protected:
    void SetUp() override {
        VPNProtocolInteractorTest::SetUp();
        provider = std::make_shared<VPNProtocolDataProvider>(settings);
        screen = std::make_shared<VPNProtocolScreenModel>(provider, interactor, analytics);
        screen->onItems = [this](std::vector<settings::Item> list) { items = std::move(list); };
        screen->onConfirmation = [this](const std::string&, const std::string&, SettingsScreenPresenting::Style,
                                        std::vector<SettingsScreenPresenting::Button> buttons) { sheet = std::move(buttons); };
    }
    // Taps the radio row with this title, as the row would.
    void tap(VPNProtocolType type) {
        const auto* row = settings::findRow(items, localizedString(titleKey(type)));
        ASSERT_TRUE(row);
        row->as<settings::GroupItem::Radio>()->action();
    }
    std::string selected(VPNProtocolType type) const {
        return "VPN Protocol|Select VPN Protocol|Selected " + localizedString(titleKey(type));
    }

    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<VPNProtocolDataProvider> provider;
    std::shared_ptr<VPNProtocolScreenModel> screen;
    std::vector<settings::Item> items;
    std::optional<std::vector<SettingsScreenPresenting::Button>> sheet;
};

TEST_F(VPNProtocolScreenTest, RowsPerStoredProtocol) {
    struct Case {
        std::optional<ServerProtocol> stored;
        std::string on;
    };
    const std::vector<Case> cases{
        {std::nullopt, "x...."},          {ServerProtocol::ferrowave, ".x..."}, {ServerProtocol::ikev2, "..x.."},
        {ServerProtocol::udp, "...x."},   {ServerProtocol::tcp, "....x"},       {ServerProtocol::proxy, "....."},
        {ServerProtocol::proxyThreatBlock, "....."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on);
        settings->setPreferredProtocol(c.stored);
        EXPECT_EQ(onRows(provider->makeItems()), c.on);
    }
    settings->setPreferredProtocol(std::nullopt);
    auto d = [](const char* key) { return "\"" + localizedString(key) + "\""; };
    auto radio = [&](VPNProtocolType type, bool on) {
        return "radio " + d(titleKey(type).c_str()) + " " + d(descriptionKey(type).c_str()) + (on ? " on" : " off") + " enabled *";
    };
    EXPECT_EQ(settings::describe(provider->makeItems()),
              (std::vector<std::string>{"group - {" + radio(VPNProtocolType::automatic, true) + "; separator; title " +
                                        d("protocol_group_title") + "; info " + d("protocol_group_note") + "; " +
                                        radio(VPNProtocolType::ferrowave, false) + "; " + radio(VPNProtocolType::ikev2, false) +
                                        "; " + radio(VPNProtocolType::ovpnUdp, false) + "; " +
                                        radio(VPNProtocolType::ovpnTcp, false) + "}"}));
}

TEST_F(VPNProtocolScreenTest, OpeningReportsTheStoredChoiceEveryTime) {
    settings->setPreferredProtocol(ServerProtocol::proxy);
    screen->viewDidLoad();
    screen->viewDidLoad();
    EXPECT_EQ(analytics->events, (std::vector<std::string>{selected(VPNProtocolType::automatic),
                                                           "Preferences|Open VPN Protocol preferences|",
                                                           selected(VPNProtocolType::automatic),
                                                           "Preferences|Open VPN Protocol preferences|"}));
    EXPECT_EQ(onRows(items), ".....");
}

// Connected: each pick is confirmed; "ok" stores it and tells the gateways, "cancel" keeps
// the stored protocol, redraws it and reports it.
TEST_F(VPNProtocolScreenTest, ConfirmedPicksWithOkAndCancel) {
    struct Case {
        const char* name;
        VPNStatus status;
        VPNProtocolType pick;
        bool ok;
        std::optional<ServerProtocol> stored;
        std::string on;
    };
    const std::vector<Case> cases{
        {"connected, OpenVPN TCP, ok", connectedStatus(), VPNProtocolType::ovpnTcp, true, ServerProtocol::tcp, "....x"},
        {"connected, OpenVPN TCP, cancel", connectedStatus(), VPNProtocolType::ovpnTcp, false, ServerProtocol::udp, "...x."},
        {"connecting, Ferrowave, ok", connectingStatus(), VPNProtocolType::ferrowave, true, ServerProtocol::ferrowave, ".x..."},
        {"connecting, Ferrowave, cancel", connectingStatus(), VPNProtocolType::ferrowave, false, ServerProtocol::udp, "...x."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->setPreferredProtocol(ServerProtocol::udp);
        connection->status = c.status;
        screen->viewDidLoad();
        analytics->events.clear();
        notes.clear();
        sheet.reset();
        tap(c.pick);
        ASSERT_TRUE(sheet);
        ASSERT_EQ(sheet->size(), 2u);
        // While the member is asked, the pick is the one row on.
        std::string pending = ".....";
        pending[c.pick == VPNProtocolType::ferrowave ? 1 : 4] = 'x';
        EXPECT_EQ(onRows(items), pending);
        (*sheet)[c.ok ? 0 : 1].second();
        EXPECT_EQ(settings->preferredProtocol(), c.stored);
        EXPECT_EQ(onRows(items), c.on);
        EXPECT_EQ(analytics->events, (std::vector<std::string>{selected(vpnProtocolType(c.stored))}));
        EXPECT_EQ(count(NotificationName::gatewaysMustChange), c.ok ? 1u : 0u);
        EXPECT_EQ(count(NotificationName::vpnProtocolDidChangeKey), c.ok ? 1u : 0u);
    }
    // Automatic while connected: stored at once.
    sheet.reset();
    tap(VPNProtocolType::automatic);
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(settings->preferredProtocol());
    EXPECT_EQ(onRows(items), "x....");
    EXPECT_TRUE(connection->connects.empty()) << "the screen itself never reconnects";
}

} // namespace
} // namespace velmora
