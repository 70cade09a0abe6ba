// An organization that requires local authentication, in the real program: a signed-in
// member who has set nothing up clicks the organization's gateway; the connect is refused
// and the set-up opens; the member sets a passcode there; the next click on the gateway is
// confirmed and the connect goes on.
//
// The machine's biometrics are those of a private system bus the test runs (stand-ins of
// fprintd and polkit), so each road is played whatever the machine has: without a reader,
// as on most desktops, the passcode alone; with a reader and an enrolled finger, the finger
// first and the passcode to fall back on, then the finger confirms the connect.

#include "XvfbSessionTest.h"

#include "Composition/CoreFactory.h"
#include "LocalDatabase/LocalDatabase.h"
#include "LocalDatabase/Stores/LocalUserServicesCredentialsStorage.h"

#include "platform/storage/Keychain.h"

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
constexpr const char* refused = "[VPN][VPNConnector] Did fail biometric verification.";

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

    // The steps both roads share, each leaving a screenshot under the name given.
    // The member's popover over the organization's gateway, once the program has the
    // organization's settings and the gateways.
    void openTheMainScreen(const std::string& shot) {
        ASSERT_TRUE(waitUntilLaunched(launchLimit)) << diagnostics();
        ASSERT_TRUE(waitFor([&] { return !requests("/v1/settings").empty(); }, 30s)) << diagnostics();
        ASSERT_TRUE(waitFor([&] { return !requests("/v1/users/current/servers/bundles").empty(); }, 30s)) << diagnostics();
        shownPopover = popover();
        ASSERT_FALSE(shownPopover.empty()) << diagnostics();
        std::this_thread::sleep_for(2s);
        screenshot(shownPopover, shot);
    }
    // A click on the gateway: nothing is set up, so the connect is refused and the set-up opens.
    void connectIsRefusedAndTheSetUpOpens(const std::string& shot) {
        clickTheGateway(shownPopover);
        ASSERT_TRUE(waitFor([&] { return logged(refused); }, 30s)) << diagnostics();
        setUpWindow = windowOfWidth(setUpWidth, 20s);
        ASSERT_FALSE(setUpWindow.empty()) << "no set-up window\n" << visibleWindowNames() << diagnostics();
        std::this_thread::sleep_for(500ms);
        screenshot(setUpWindow, shot);
        EXPECT_FALSE(logged(picked)) << "the refused connect went on";
    }
    // The passcode window, asked for by the program.
    void passcodeIsAsked(const std::string& shot, const std::string& why) {
        passcodeWindow = windowOfWidth(passcodeWidth, 20s);
        ASSERT_FALSE(passcodeWindow.empty()) << why << "\n" << visibleWindowNames() << diagnostics();
        std::this_thread::sleep_for(500ms);
        screenshot(passcodeWindow, shot);
    }
    // Once the passcode is stored the set-up says local authentication is on; Done closes it.
    void setUpSaysItIsOnThenDone(const std::string& shot) {
        ASSERT_TRUE(waitFor([&] { return windowOfWidth(passcodeWidth, 0ms).empty(); }, 20s))
            << "the passcode window stayed\n" << diagnostics();
        std::this_thread::sleep_for(1s);
        const std::string done = windowOfWidth(setUpWidth, 10s);
        ASSERT_FALSE(done.empty()) << "the set-up window went before it said it is on\n" << diagnostics();
        screenshot(done, shot);
        clickSetUpsPrimaryButton(done, true);
        ASSERT_TRUE(waitFor([&] { return windowOfWidth(setUpWidth, 0ms).empty(); }, 10s)) << diagnostics();
    }
    // The same gateway again, from the popover (opened anew when it has closed).
    void connectAgain() {
        refusedBefore = count(refused);
        shownPopover = popover();
        ASSERT_FALSE(shownPopover.empty()) << diagnostics();
        clickTheGateway(shownPopover);
    }
    // The connect went past the confirmation, and the popover shows it.
    void theConnectGoesOn(const std::string& shot) {
        EXPECT_TRUE(waitFor([&] { return logged(picked); }, 30s)) << "the confirmed connect did not go on\n" << diagnostics();
        EXPECT_EQ(count(refused), refusedBefore);
        // No tunnel service runs here, so it goes no further than the attempt.
        shownPopover = popover();
        ASSERT_FALSE(shownPopover.empty()) << diagnostics();
        std::this_thread::sleep_for(1s);
        screenshot(shownPopover, shot);
        EXPECT_EQ(logs().find(passcode), std::string::npos) << "the passcode reached a log";
        EXPECT_EQ(velmora->output().find(passcode), std::string::npos) << "the passcode reached the output";
    }
    // The fingerprint sheet, once the reader waits for a finger for the nth time.
    void fingerprintSheetWaits(std::size_t nth, const std::string& shot) {
        std::vector<std::string> sheet;
        ASSERT_TRUE(waitFor([&] { return (sheet = visibleWindows("^Confirm it is you$")).size() == 1; }, 20s))
            << "no fingerprint sheet\n" << visibleWindowNames() << diagnostics();
        auto verifying = [&] {
            auto names = authServices->callNames();
            return static_cast<std::size_t>(std::count(names.begin(), names.end(), "VerifyStart")) >= nth;
        };
        ASSERT_TRUE(waitFor(verifying, 20s)) << "the reader was not asked to verify\n" << diagnostics();
        std::this_thread::sleep_for(500ms);
        screenshot(sheet.front(), shot);
    }

    std::unique_ptr<testsupport::LocalAuthServicesStandIn> authServices;
    std::string shownPopover;
    std::string setUpWindow;
    std::string passcodeWindow;
    std::size_t refusedBefore = 0;
};

TEST_F(LocalAuthenticationSetUpXvfbTest, WithoutAReaderThePasscodeSetInTheSetUpConfirmsTheConnect) {
    // A fingerprint service without a reader: biometrics cannot be used, the passcode is the way.
    startMandatedMember({{"device", false}});
    ASSERT_NO_FATAL_FAILURE(openTheMainScreen("local-authentication-passcode-01-main-screen"));
    ASSERT_NO_FATAL_FAILURE(connectIsRefusedAndTheSetUpOpens("local-authentication-passcode-02-set-up-required"));

    // "Set up now": no reader, so the passcode window asks for a new passcode at once.
    clickSetUpsPrimaryButton(setUpWindow, false);
    ASSERT_NO_FATAL_FAILURE(passcodeIsAsked("local-authentication-passcode-03-set-passcode", "no passcode window"));
    enterPasscode(passcodeWindow);
    ASSERT_NO_FATAL_FAILURE(setUpSaysItIsOnThenDone("local-authentication-passcode-04-set-up-done"));

    // The same gateway again: the passcode is asked for, and once given the connect goes on.
    ASSERT_NO_FATAL_FAILURE(connectAgain());
    ASSERT_NO_FATAL_FAILURE(
        passcodeIsAsked("local-authentication-passcode-05-confirm-connect", "the connect did not ask for the passcode"));
    enterPasscode(passcodeWindow);
    ASSERT_NO_FATAL_FAILURE(theConnectGoesOn("local-authentication-passcode-06-connecting"));

    // No reader: the fingerprint service was asked whether there is one, never to claim it.
    for (const auto& name : authServices->callNames()) EXPECT_NE(name, "Claim");
}

TEST_F(LocalAuthenticationSetUpXvfbTest, WithAReaderTheSetUpChecksTheFingerSetsThePasscodeAndTheFingerConfirmsTheConnect) {
    // A reader with one enrolled finger; each check waits at the reader until the test puts
    // the finger on it (after looking at the sheet).
    const auto touch = nlohmann::json::array({"hold", "verify-match"});
    startMandatedMember({{"rounds", nlohmann::json::array({touch, touch})}});
    ASSERT_NO_FATAL_FAILURE(openTheMainScreen("local-authentication-reader-01-main-screen"));
    ASSERT_NO_FATAL_FAILURE(connectIsRefusedAndTheSetUpOpens("local-authentication-reader-02-set-up-required"));
    const auto before = authServices->callNames();
    EXPECT_EQ(std::count(before.begin(), before.end(), "Claim"), 0) << "the refused connect touched the reader";

    // "Set up now": the member proves presence with the finger first, then sets the passcode
    // to fall back on.
    clickSetUpsPrimaryButton(setUpWindow, false);
    ASSERT_NO_FATAL_FAILURE(fingerprintSheetWaits(1, "local-authentication-reader-03-fingerprint-sheet"));
    EXPECT_TRUE(windowOfWidth(passcodeWidth, 0ms).empty()) << "the passcode came before the finger";
    authServices->release();
    ASSERT_NO_FATAL_FAILURE(passcodeIsAsked("local-authentication-reader-04-set-passcode", "no passcode window after the finger"));
    enterPasscode(passcodeWindow);
    ASSERT_NO_FATAL_FAILURE(setUpSaysItIsOnThenDone("local-authentication-reader-05-set-up-done"));

    // The same gateway again: the finger confirms it, no passcode asked.
    ASSERT_NO_FATAL_FAILURE(connectAgain());
    ASSERT_NO_FATAL_FAILURE(fingerprintSheetWaits(2, "local-authentication-reader-06-confirm-connect"));
    authServices->release();
    ASSERT_NO_FATAL_FAILURE(theConnectGoesOn("local-authentication-reader-07-connecting"));
    EXPECT_TRUE(windowOfWidth(passcodeWidth, 0ms).empty()) << "the finger confirmed, yet the passcode was asked";

    // Each check claimed the reader and released it.
    std::vector<std::string> reader;
    for (const auto& name : authServices->callNames()) {
        if (name == "Claim" || name == "VerifyStart" || name == "VerifyStop" || name == "Release") reader.push_back(name);
    }
    const std::vector<std::string> once{"Claim", "VerifyStart", "VerifyStop", "Release"};
    std::vector<std::string> twice(once);
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(reader, twice);
}

} // namespace
} // namespace velmora::xvfb
