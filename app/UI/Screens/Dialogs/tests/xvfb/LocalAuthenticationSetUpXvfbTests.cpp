// An organization that requires local authentication, in the real program: a signed-in
// member who has set nothing up clicks the organization's gateway; the connect is refused
// and the set-up opens; the member sets a passcode there; the next click on the gateway
// asks for that passcode and the connect goes on.
//
// The machine's biometrics are those of a private system bus the test runs (stand-ins of
// fprintd and polkit) so the road does not depend on the machine the test runs on: here a
// fingerprint service without a reader, as on most desktops, which is the passcode road.

#include "XvfbSessionTest.h"

#include "Composition/CoreFactory.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"

#include "platform/Keychain.h"

#include "testsupport/LocalAuthServicesStandIn.h"

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace velmora::xvfb {
namespace {

// Distinct enough that finding it in a log means it was written there.
constexpr const char* passcode = "qv8317";
// The connect went past the confirmation: the connector picked a server of the gateway.
constexpr const char* picked = "[VPN][VPNConnector] Did pick server";

// The set-up's and the passcode window's fixed widths tell them from the popover (all are
// named Velmora).
constexpr int setUpWidth = 420;
constexpr int passcodeWidth = 500;

class LocalAuthenticationSetUpXvfbTest : public XvfbSessionTest {
protected:
    void SetUp() override {
        XvfbSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (auto missing = testsupport::LocalAuthServicesStandIn::missingTools(); !missing.empty()) {
            GTEST_SKIP() << "needs " << missing;
        }
    }
    void TearDown() override {
        XvfbSessionTest::TearDown();
        authServices.reset();
    }

    // A signed-in member of an organization that requires local authentication, nothing set
    // up on this machine, whose biometrics the scenario plays.
    void startMandatedMember(const nlohmann::json& biometrics) {
        seedSignedInMember();
        // The member's gateway credentials, as the sign-in stores them: a confirmed connect
        // goes on to pick a server.
        auto database = std::make_shared<LocalDatabase>();
        LocalUserServicesCredentialsStorage credentials(
            database, std::make_shared<platform::Keychain>(CoreFactory::credentialsKeychainService));
        database->write([&](DatabaseConnection* c) {
            credentials.replaceCredentials(c, clientapi::UserServicesCredentials(1, std::string("member-vpn"),
                                                                                 std::string("member-vpn-secret")));
        });
        auto& local = startService();
        local.service().respond("GET", "/v1/settings",
                                testsupport::ScriptedResponse::json(
                                    200, R"([{"identifier":"biometrics_enabled","value":"true"},)"
                                         R"({"identifier":"device_security_posture","value":"false"}])"));
        authServices = std::make_unique<testsupport::LocalAuthServicesStandIn>(biometrics);
        programEnvironment["DBUS_SYSTEM_BUS_ADDRESS"] = authServices->busAddress();
        velmora = startVelmora({}, "velmora.out");
    }

    bool logged(const std::string& line) const { return logs().find(line) != std::string::npos; }
    std::size_t count(const std::string& line) const {
        const std::string text = logs();
        std::size_t n = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
        return n;
    }
    // The window's frame; none once it has gone.
    std::optional<Geometry> frameOf(const std::string& window) const {
        try {
            return geometry(window);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // The one visible Velmora window the test asks for, once there is exactly one.
    std::string soleWindow(const std::function<bool(const Geometry&)>& wanted, std::chrono::milliseconds limit) const {
        std::string found;
        waitFor(
            [&] {
                std::vector<std::string> matching;
                for (const auto& window : visibleWindows("^Velmora$")) {
                    auto frame = frameOf(window);
                    if (frame && wanted(*frame)) matching.push_back(window);
                }
                found = matching.size() == 1 ? matching.front() : "";
                return !found.empty();
            },
            limit);
        return found;
    }
    // The set-up and passcode windows have widths of their own; the popover is the other one.
    std::string windowOfWidth(int width, std::chrono::milliseconds limit) const {
        return soleWindow([width](const Geometry& frame) { return frame.width == width; }, limit);
    }
    std::string popoverWindow(std::chrono::milliseconds limit) const {
        return soleWindow([](const Geometry& frame) { return frame.width != setUpWidth && frame.width != passcodeWidth; },
                          limit);
    }
    // The popover, opened from the tray when it is not up.
    std::string popover() {
        auto shown = popoverWindow(2s);
        if (!shown.empty()) return shown;
        if (activateItem() != 0) return "";
        return popoverWindow(15s);
    }
    // The organization's gateway, found on the screen: its name is the lowest white text of
    // the list, which ends at the action bar (the banner above the list moves it down). A
    // point of the screen; none while the popover shows no such row.
    std::optional<std::pair<int, int>> gatewayRowPoint(const std::string& window) const {
        std::optional<Geometry> frame;
        Pixels image;
        try {
            frame = geometry(window);
            image = pixels(window);
        } catch (const std::exception&) {
            return std::nullopt;  // the popover went meanwhile
        }
        auto bar = actionBarRows(image);
        if (!frame || !bar) return std::nullopt;
        auto white = [&](int y) {
            for (int x = 30; x < image.width - 30; ++x) {
                const std::uint32_t p = image.at(x, y);
                if (((p >> 16) & 0xFF) >= 0xC0 && ((p >> 8) & 0xFF) >= 0xC0 && (p & 0xFF) >= 0xC0) return true;
            }
            return false;
        };
        int bottom = bar->first - 1;
        while (bottom >= 0 && !white(bottom)) --bottom;
        if (bottom < 0) return std::nullopt;
        int top = bottom;
        while (top > 0 && white(top - 1)) --top;
        return std::make_pair(frame->x + 80, frame->y + (top + bottom) / 2);
    }
    void clickTheGateway(const std::string& window) {
        std::optional<std::pair<int, int>> row;
        ASSERT_TRUE(waitFor([&] { return (row = gatewayRowPoint(window)).has_value(); }, 15s))
            << "no gateway on the popover\n" << diagnostics();
        clickAt(row->first, row->second);
    }
    // Types the passcode into the passcode window's field and presses Return.
    void enterPasscode(const std::string& window) {
        auto frame = frameOf(window);
        ASSERT_TRUE(frame) << "the passcode window went\n" << diagnostics();
        // The field: 230 x 32, centred, its top 132 points below the window's.
        clickAt(frame->x + frame->width / 2, frame->y + 148);
        typeInto(window, passcode);
        pressKeys(window, {"Return"});
    }
    // The set-up's one or two buttons sit centred along its bottom, 150 wide, 12 apart, their
    // centres 35 points above the bottom edge: the primary is the right-hand one.
    void clickSetUpsPrimaryButton(const std::string& window, bool alone) {
        auto frame = frameOf(window);
        ASSERT_TRUE(frame) << "the set-up window went\n" << diagnostics();
        const int x = alone ? frame->width / 2 : frame->width / 2 + 6 + 75;
        clickAt(frame->x + x, frame->y + frame->height - 35);
    }

    std::unique_ptr<testsupport::LocalAuthServicesStandIn> authServices;
};

TEST_F(LocalAuthenticationSetUpXvfbTest, TheMandateOpensTheSetUpAndThePasscodeSetThereConfirmsTheConnect) {
    // A fingerprint service without a reader: biometrics cannot be used, the passcode is the way.
    startMandatedMember({{"device", false}});
    ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return !requests("/v1/settings").empty(); }, 30s)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return !requests("/v1/users/current/servers/bundles").empty(); }, 30s)) << diagnostics();

    std::string shown = popover();
    ASSERT_FALSE(shown.empty()) << diagnostics();
    std::this_thread::sleep_for(2s);
    screenshot(shown, "local-authentication-01-main-screen");

    // 1. The connect is refused and the set-up opens.
    clickTheGateway(shown);
    ASSERT_TRUE(waitFor([&] { return logged("[VPN][VPNConnector] Did fail biometric verification."); }, 30s))
        << diagnostics();
    const std::string setUp = windowOfWidth(setUpWidth, 20s);
    ASSERT_FALSE(setUp.empty()) << "no set-up window\n" << visibleWindowNames() << diagnostics();
    std::this_thread::sleep_for(500ms);
    screenshot(setUp, "local-authentication-02-set-up-required");
    EXPECT_FALSE(logged(picked)) << "the refused connect went on";

    // 2. "Set up now": no reader, so the passcode window asks for a new passcode.
    clickSetUpsPrimaryButton(setUp, false);
    std::string passcodeWindow = windowOfWidth(passcodeWidth, 20s);
    ASSERT_FALSE(passcodeWindow.empty()) << "no passcode window\n" << visibleWindowNames() << diagnostics();
    std::this_thread::sleep_for(500ms);
    screenshot(passcodeWindow, "local-authentication-03-set-passcode");
    enterPasscode(passcodeWindow);

    // 3. The set-up says it is on; Done closes it.
    ASSERT_TRUE(waitFor([&] { return windowOfWidth(passcodeWidth, 0ms).empty(); }, 20s))
        << "the passcode window stayed\n" << diagnostics();
    std::this_thread::sleep_for(1s);
    const std::string done = windowOfWidth(setUpWidth, 10s);
    ASSERT_FALSE(done.empty()) << "the set-up window went before it said it is on\n" << diagnostics();
    screenshot(done, "local-authentication-04-set-up-done");
    clickSetUpsPrimaryButton(done, true);
    ASSERT_TRUE(waitFor([&] { return windowOfWidth(setUpWidth, 0ms).empty(); }, 10s)) << diagnostics();

    // 4. The same gateway again: the passcode is asked for, and once given the connect goes on.
    const std::size_t refusedBefore = count("[VPN][VPNConnector] Did fail biometric verification.");
    shown = popover();
    ASSERT_FALSE(shown.empty()) << diagnostics();
    clickTheGateway(shown);
    passcodeWindow = windowOfWidth(passcodeWidth, 20s);
    ASSERT_FALSE(passcodeWindow.empty()) << "the connect did not ask for the passcode\n"
                                         << visibleWindowNames() << diagnostics();
    std::this_thread::sleep_for(500ms);
    screenshot(passcodeWindow, "local-authentication-05-confirm-connect");
    enterPasscode(passcodeWindow);
    EXPECT_TRUE(waitFor([&] { return logged(picked); }, 30s)) << "the confirmed connect did not go on\n" << diagnostics();
    EXPECT_EQ(count("[VPN][VPNConnector] Did fail biometric verification."), refusedBefore);
    // What the member sees of it (no tunnel service runs here, so it goes no further).
    shown = popover();
    ASSERT_FALSE(shown.empty()) << diagnostics();
    std::this_thread::sleep_for(1s);
    screenshot(shown, "local-authentication-06-after-the-confirmed-connect");

    // No reader: the fingerprint service was asked whether there is one, never to claim it;
    // and the passcode reached no log.
    for (const auto& name : authServices->callNames()) EXPECT_NE(name, "Claim");
    EXPECT_EQ(logs().find(passcode), std::string::npos) << "the passcode reached a log";
    EXPECT_EQ(velmora->output().find(passcode), std::string::npos) << "the passcode reached the output";
}

} // namespace
} // namespace velmora::xvfb
