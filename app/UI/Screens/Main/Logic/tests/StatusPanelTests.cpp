/*
 * Checks the connection status panel at two levels. The first test feeds app states straight into
 * ConnectionStatusModel::make and compares each displayed field with a table. The others drive
 * ConnectionStatusInnerViewModel through the fixture: a test sends inputs or posts notifications,
 * a sink collects the outputs in order, and the fake clipboard and connection record side effects.
 * State has to be set before the input or notification that makes the view model recompute, since
 * the assertions read what that recompute sent.
 */
#include "Core/NotificationNames.h"
#include "UI/Screens/Main/Logic/ConnectionStatusInnerViewModel.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"

#include "platform/concurrency/PassthroughSubject.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerBundle;
using clientapi::ServerProtocol;

// Keeps every copied text in order, so a test can tell no copy from one copy and from a repeated
// one.
class RecordingClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Expected values are written out in full, so changing a title, colour or icon in the model means
// changing the matching row here.
TEST(ConnectionStatusModelTest, EveryAppState) {
    ServerBundle named(7, "de", "Germany");
    // A gateway without a name: the connected row that uses it expects an empty description rather
    // than a placeholder.
    ServerBundle nameless(8, "xx", std::nullopt);
    struct Row {
        AppState state;
        std::string title;
        Color color;
        std::string description;
        std::string icon;
        bool buttonHidden;
        std::optional<std::string> tooltip;
    };
    const Color red = Color::rgb255(255, 83, 83), blue = Color::rgb255(69, 134, 255), green = Color::rgb255(3, 191, 85),
                yellow = Color::rgb255(245, 195, 35);
    // Disconnecting looks the same as disconnected except for its tooltip, which still names the
    // protocol. The tooltip depends on the state carrying a protocol: connected() without
    // arguments expects none, while the proxy protocol expects the bare prefix "Protocol: ".
    const std::vector<Row> rows{
        {AppState::disconnected(), "NOT CONNECTED", red, "Choose a gateway below", "UnprotectedImage", true, std::nullopt},
        {AppState::disconnecting(named, "1.1.1.1", ServerProtocol::udp), "NOT CONNECTED", red, "Choose a gateway below",
         "UnprotectedImage", true, "Protocol: OpenVPN (UDP)"},
        {AppState::connecting(named, "1.1.1.1", ServerProtocol::ikev2), "CONNECTING", blue, "Germany", "ConnectingImage",
         false, "Protocol: IKEv2"},
        {AppState::connected(named, "1.1.1.1", ServerProtocol::ferrowave), "CONNECTED", green, "Germany",
         "ProtectedImage", false, "Protocol: Ferrowave"},
        {AppState::connected(nameless, "1.1.1.1", ServerProtocol::proxy), "CONNECTED", green, "", "ProtectedImage",
         false, "Protocol: "},
        {AppState::connected(), "CONNECTED", green, "", "ProtectedImage", false, std::nullopt},
        {AppState::inactive(), "ACCOUNT INACTIVE", yellow, "Get in touch with your administrator", "ErrorImage", true,
         std::nullopt},
        {AppState::noNetwork(), "NO NETWORK", yellow, "Check your internet connection", "ErrorImage", true, std::nullopt},
    };
    for (const auto& row : rows) {
        auto model = ConnectionStatusModel::make(row.state);
        // Adds the state's description to any failure below; without it a failing row could not be
        // told from the others.
        SCOPED_TRACE(row.state.statusDescription());
        EXPECT_EQ(model.title, row.title);
        EXPECT_EQ(model.titleColor, row.color);
        EXPECT_EQ(model.description, row.description);
        EXPECT_EQ(model.icon, row.icon);
        EXPECT_EQ(model.isDisconnectButtonHidden, row.buttonHidden);
        EXPECT_EQ(model.titleToolTip, row.tooltip);
        // Title and description share one expected tooltip, so the two must stay equal in every
        // state.
        EXPECT_EQ(model.descriptionTooltip, row.tooltip);
    }
}

class StatusPanelTest : public MainScreenTest {
protected:
    // The base set-up runs first because the view model is made from members the base fixture
    // holds. Nothing may be recorded by the end of this method: the first test counts exactly two
    // outputs after viewDidLoad.
    void SetUp() override {
        MainScreenTest::SetUp();
        clipboard = std::make_shared<RecordingClipboard>();
        model = ConnectionStatusInnerViewModel::make(appState, connection, organizationSettings, settings, clipboard);
        model->bind(input);
        subscription = model->output().sink([this](const ConnectionStatusInnerViewModel::Output& output) {
            outputs.push_back(output);
        });
    }
    // Searches backwards for the newest host name output, so earlier recomputes don't matter. The
    // outer optional carries the sent value, where nullopt means the host name was cleared; the
    // text "(none sent)" marks the different case that no such output arrived, and so makes an
    // expectation of nullopt fail.
    std::optional<std::string> lastHostName() {
        for (auto it = outputs.rbegin(); it != outputs.rend(); ++it) {
            if (it->kind == ConnectionStatusInnerViewModel::Output::Kind::fqdnDidChange) return it->value;
        }
        return "(none sent)";
    }
    // Stores a list holding just this setting, with the boolean as text. The absent case is an
    // empty list, which is not the same as "false".
    void smartAccess(bool on) {
        storeOrganizationSettings({OrganizationSetting("smart_access", "bool", "g", "", on ? "true" : "false")});
    }

    std::shared_ptr<RecordingClipboard> clipboard;
    std::shared_ptr<ConnectionStatusInnerViewModel> model;
    platform::PassthroughSubject<ConnectionStatusInnerViewModel::Input> input;
    platform::AnyCancellable subscription;
    std::vector<ConnectionStatusInnerViewModel::Output> outputs;
};

// Views may rely on the pair and its order: the model first, then the host name, even when there
// is no host name to show.
TEST_F(StatusPanelTest, EveryRecomputeSendsTheModelThenTheHostName) {
    input.send(ConnectionStatusInnerViewModel::Input::viewDidLoad);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].kind, ConnectionStatusInnerViewModel::Output::Kind::appStateDidChange);
    EXPECT_EQ(outputs[1].kind, ConnectionStatusInnerViewModel::Output::Kind::fqdnDidChange);
    for (const char* name : {NotificationName::appStateDidChange, NotificationName::smartAccessDeviceNameDidChange,
                             NotificationName::languageDidChangeNotificationKey}) {
        platform::NotificationCenter::defaultCenter().post(name);
    }
    // Two outputs from viewDidLoad plus two for each of the three notifications: 2 + 3 * 2 = 8.
    EXPECT_EQ(outputs.size(), 8u);
}

// A host name needs three things at once: a connected state, a gateway with smart access and the
// organization setting stored as true. The device's fqdn is then preferred, an empty fqdn falls
// back to the internal address, and with neither the value is nullopt.
TEST_F(StatusPanelTest, HostNameOnlyForSmartAccessConnections) {
    ServerBundle smart(7, "hq", "HQ", "gateway", true);
    ServerBundle plain(8, "lab", "Lab", "gateway", false);
    auto connected = [](const ServerBundle& bundle, std::optional<std::string> internal) {
        return AppState::connected(bundle, "1.1.1.1", ServerProtocol::udp, std::nullopt, "2.2.2.2", internal);
    };
    struct Row {
        const char* what;
        std::optional<bool> organizationSmartAccess;
        std::optional<SmartAccessDeviceName> deviceName;
        AppState state;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows{
        {"device name", true, SmartAccessDeviceName("ada", "ada.hq.example"), connected(smart, "10.0.0.5"),
         "ada.hq.example"},
        {"empty fqdn: internal address", true, SmartAccessDeviceName("ada", ""), connected(smart, "10.0.0.5"),
         "10.0.0.5"},
        {"no internal address either", true, SmartAccessDeviceName("ada", ""), connected(smart, std::nullopt),
         std::nullopt},
        {"gateway without smart access", true, SmartAccessDeviceName("ada", "ada.hq.example"),
         connected(plain, "10.0.0.5"), std::nullopt},
        {"organization setting false", false, SmartAccessDeviceName("ada", "ada.hq.example"),
         connected(smart, "10.0.0.5"), std::nullopt},
        {"organization setting absent", std::nullopt, SmartAccessDeviceName("ada", "ada.hq.example"),
         connected(smart, "10.0.0.5"), std::nullopt},
        {"connecting", true, SmartAccessDeviceName("ada", "ada.hq.example"), AppState::connecting(smart), std::nullopt},
    };
    for (const auto& row : rows) {
        // Both branches overwrite the stored settings, so no row inherits the setting of the row
        // before it.
        if (row.organizationSmartAccess) {
            smartAccess(*row.organizationSmartAccess);
        } else {
            storeOrganizationSettings({});
        }
        settings->setSmartAccessDeviceName(row.deviceName);
        appState->set(row.state);
        // Setting, device name and state are all in place before this post, which triggers the
        // recompute that reads them.
        platform::NotificationCenter::defaultCenter().post(NotificationName::appStateDidChange);
        EXPECT_EQ(lastHostName(), row.expected) << row.what;
        // The value kept by the view model must agree with the last one sent, since the copy
        // button and the label would otherwise differ.
        EXPECT_EQ(model->fqdn(), row.expected) << row.what;
    }
}

TEST_F(StatusPanelTest, ButtonsDisconnectAndCopyOnlyAShownHostName) {
    input.send(ConnectionStatusInnerViewModel::Input::viewDidLoad);
    input.send(ConnectionStatusInnerViewModel::Input::clipboardButtonPressed);
    EXPECT_TRUE(clipboard->texts.empty()) << "no host name shown: the clipboard is left alone";

    smartAccess(true);
    settings->setSmartAccessDeviceName(SmartAccessDeviceName("ada", "ada.hq.example"));
    appState->set(AppState::connected(ServerBundle(7, "hq", "HQ", "gateway", true)));
    // Recomputes with the new state; the copy that follows takes the host name produced here.
    input.send(ConnectionStatusInnerViewModel::Input::viewDidLoad);
    input.send(ConnectionStatusInnerViewModel::Input::clipboardButtonPressed);
    // Comparing the whole list also proves that the earlier press, made without a host name, added
    // nothing.
    EXPECT_EQ(clipboard->texts, std::vector<std::string>{"ada.hq.example"});

    input.send(ConnectionStatusInnerViewModel::Input::disconnectButtonPressed);
    EXPECT_EQ(connection->requests, std::vector<std::string>{"disconnect"});
}

} // namespace
} // namespace velmora::testing
