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
class RecordingProtocolDelegate : public VPNProtocolViewInteractorDelegate {
public:
    void protocolDidChange(VPNProtocolType type) override { changes.push_back(rawValue(type)); }
    void presentConfirmation(SettingsConfirmation confirmation) override { pending = std::move(confirmation); }
    std::vector<std::string> changes;
    std::optional<SettingsConfirmation> pending;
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
            EXPECT_EQ(delegate->pending->style, SettingsConfirmation::Style::warning);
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

} // namespace
} // namespace velmora
