// A connect request to the organization's own gateway, confirmed on this machine as the
// program wires it: the application's local authenticator over the system context, which
// talks to stand-ins of fprintd and polkit on a private system bus, in front of the real
// connector and connection manager (scripted drivers below them). Only the member's hand
// is scripted: the fingerprint sheet's buttons and the passcode typed into the window.

#include "Auth/LocalAuthenticator.h"
#include "Auth/LocalPasscodeValidator.h"
#include "Auth/LocalVPNAuthenticator.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "Models/OrganizationSettingLookups.h"
#include "VPN/tests/ConnectionTestSupport.h"

#include "platform/concurrency/RunLoop.h"
#include "platform/desktop/SystemLAContext.h"

#include "testsupport/LocalAuthServicesStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using platform::LAPrompt;
using testsupport::LocalAuthServicesStandIn;
using Strings = std::vector<std::string>;

// The fingerprint sheet under the member's hand: what it was shown, and the button pressed
// as soon as it is up (none: the member only touches the reader).
class MembersSheet final : public LAPrompt {
public:
    struct Seen {
        Strings reasons;
        std::vector<Fallback> fallbacks;
    };
    MembersSheet(std::shared_ptr<Seen> seen, std::optional<Choice> press) : seen_(std::move(seen)), press_(press) {}
    void show(const std::string& reason, const std::string&, Fallback fallback, std::function<void(Choice)> onChoice) override {
        seen_->reasons.push_back(reason);
        seen_->fallbacks.push_back(fallback);
        if (press_ && onChoice) onChoice(*press_);
    }
    void update(platform::FingerprintScan) override {}
    void close() override {}

private:
    std::shared_ptr<Seen> seen_;
    std::optional<Choice> press_;
};

// The passcode window: each showing tries the typed entries in order until one is
// accepted; when they run out the member closes it.
class PasscodeWindow final : public LocalAuthenticatorSetupUIPresenter, public LocalAuthenticatorUIPresenter {
public:
    void showPasscode(const LocalPasscodePurpose& purpose, LocalPasscodeHandler handler) override {
        shown.push_back(purpose);
        for (const auto& entry : entries) {
            try {
                handler(entry);
                return;
            } catch (const std::exception&) {
            }
        }
    }
    Strings entries;
    std::vector<LocalPasscodePurpose> shown;
};

struct Copy final : LocalAuthenticatorCopyProvider {
    std::string cancelTitle() const override { return "Cancel"; }
    std::string enableReason() const override { return "turn on local authentication"; }
    std::string disableReason() const override { return "turn off local authentication"; }
    std::string connectReason(const std::string& gateway) const override { return "connect to " + gateway; }
};

class CountingWizard final : public Wizard {
public:
    void start(std::function<void()>) override { ++starts; }
    int starts = 0;
};

class ConfirmedConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = LocalAuthServicesStandIn::missingTools(); !missing.empty()) GTEST_SKIP() << "needs " << missing;
        platform::RunLoop::drainMainQueue();
        road.signIn();
        // The gateway is the organization's: it sits in its "private" filtration bundle.
        auto bundles = std::make_shared<LocalServerBundlesStorage>(road.database);
        road.database->write([&](DatabaseConnection* c) {
            bundles->replaceServerBundles(c, std::vector{clientapi::ServerBundle(1, "private", "Organization", "filtration",
                                                                                 std::nullopt, std::nullopt,
                                                                                 std::vector{ConnectionRoad::gateway()})});
        });
        catalogue = bundles;
    }
    void TearDown() override {
        if (road.manager) road.manager->stop();
        platform::RunLoop::drainMainQueue();
    }

    // The member's machine for one request: the services as the scenario plays them, the
    // application's authenticator over the system context, and the connection road wired
    // to it.
    void machine(const nlohmann::json& scenario, std::optional<LAPrompt::Choice> press, bool mandated) {
        services = std::make_unique<LocalAuthServicesStandIn>(scenario);
        platform::SystemLAContext::Options options;
        options.busAddress = services->busAddress();
        options.makePrompt = [seen = sheet, press] { return std::make_shared<MembersSheet>(seen, press); };
        options.callTimeout = 3s;
        options.verifyTimeout = 5s;
        options.passwordTimeout = 5s;
        local = std::make_shared<LocalAuthenticator>(
            std::make_shared<LocalPasscodeStorage>(nullptr, LocalPasscodeStorage::Limits::minimum()),
            std::make_shared<LocalPasscodeValidator>(), std::make_shared<Copy>(),
            [options] { return std::make_shared<platform::SystemLAContext>(options); });
        local->setupUIPresenter = window;
        local->authUIPresenter = window;
        std::optional<std::vector<OrganizationSetting>> settings;
        if (mandated) {
            settings = std::vector{OrganizationSetting(organizationsettings::biometricsEnabled, std::nullopt, std::nullopt,
                                                       std::nullopt, "true")};
        }
        road.wire(std::make_shared<LocalVPNAuthenticator>(catalogue, local, [settings] { return settings; }, wizard));
    }

    std::size_t refusals() const {
        auto errors = road.capture.logger->texts("error");
        return static_cast<std::size_t>(
            std::count(errors.begin(), errors.end(), "[VPN][VPNConnector] Did fail biometric verification."));
    }
    // The request, run until it reached the drivers or was refused (the check's answer comes
    // from the context's own thread through the main queue); whether it was refused.
    bool connect() {
        const auto before = refusals();
        const auto attempts = road.attempts.size();
        road.connect();
        EXPECT_TRUE(platform::RunLoop::runUntil([&] { return road.attempts.size() > attempts || refusals() > before; }, 20s))
            << "the request neither started nor was refused";
        // The reader is released after the answer.
        platform::RunLoop::runFor(100ms);
        return refusals() > before;
    }
    // What the reader was asked, in order.
    Strings readerCalls() const {
        Strings names;
        for (const auto& name : services->callNames()) {
            if (name == "Claim" || name == "VerifyStart" || name == "VerifyStop" || name == "Release") names.push_back(name);
        }
        return names;
    }

    ConnectionRoad road;
    std::shared_ptr<ServerBundlesStorage> catalogue;
    std::unique_ptr<LocalAuthServicesStandIn> services;
    std::shared_ptr<MembersSheet::Seen> sheet = std::make_shared<MembersSheet::Seen>();
    std::shared_ptr<PasscodeWindow> window = std::make_shared<PasscodeWindow>();
    std::shared_ptr<CountingWizard> wizard = std::make_shared<CountingWizard>();
    std::shared_ptr<LocalAuthenticator> local;
};

const Strings kWholeCheck{"Claim", "VerifyStart", "VerifyStop", "Release"};

TEST_F(ConfirmedConnectTest, AFingerOrThePasscodeLetsTheRequestThroughAndNothingElseDoes) {
    struct Case {
        const char* name;
        nlohmann::json scenario;
        std::optional<LAPrompt::Choice> press;  // on the fingerprint sheet
        Strings typed;                          // into the passcode window
        bool connects;
        bool sheetShown;
        bool passcodeAsked;
        Strings reader;
    };
    const auto match = nlohmann::json::array({nlohmann::json::array({"verify-match"})});
    const std::vector<Case> cases = {
        {"an enrolled finger confirms", {{"rounds", match}}, std::nullopt, {}, true, true, false, kWholeCheck},
        {"a finger that is not enrolled, then one that is",
         {{"rounds", nlohmann::json::array({nlohmann::json::array({"verify-no-match"}), nlohmann::json::array({"verify-match"})})}},
         std::nullopt, {}, true, true, false, {"Claim", "VerifyStart", "VerifyStop", "VerifyStart", "VerifyStop", "Release"}},
        {"no enrolled finger: the passcode", {{"fingers", nlohmann::json::array()}}, std::nullopt, {"2468"}, true, false,
         true, {}},
        {"no reader: the passcode", {{"device", false}}, std::nullopt, {"2468"}, true, false, true, {}},
        {"no fingerprint service: the passcode", {{"fprintd", false}}, std::nullopt, {"2468"}, true, false, true, {}},
        {"Use passcode on the sheet", {{"rounds", match}}, LAPrompt::Choice::fallback, {"1111", "2468"}, true, true, true,
         kWholeCheck},
        {"the sheet cancelled", {{"rounds", match}}, LAPrompt::Choice::cancel, {"2468"}, false, true, false, kWholeCheck},
        {"no enrolled finger and a wrong passcode", {{"fingers", nlohmann::json::array()}}, std::nullopt, {"1111"}, false,
         false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine(c.scenario, c.press, false);
        local->setFallbackPasscode(std::string("2468"));
        *sheet = {};
        window->shown.clear();
        window->entries = c.typed;
        road.attempts.clear();

        EXPECT_EQ(connect(), !c.connects);
        EXPECT_EQ(road.attempts.size(), c.connects ? 1u : 0u);
        EXPECT_EQ(sheet->reasons, c.sheetShown ? Strings{"connect to Gateway"} : Strings{});
        if (c.sheetShown) {
            EXPECT_EQ(sheet->fallbacks, std::vector{LAPrompt::Fallback::passcode}) << "the fallback is our own passcode";
        }
        ASSERT_EQ(window->shown.size(), c.passcodeAsked ? 1u : 0u);
        if (c.passcodeAsked) {
            EXPECT_EQ(window->shown[0], LocalPasscodePurpose::authenticate("Gateway"));
        }
        EXPECT_EQ(readerCalls(), c.reader) << "the reader is claimed only for a check, and always released";
        EXPECT_EQ(wizard->starts, 0);
        road.manager->stop();
        platform::RunLoop::drainMainQueue();
    }
}

TEST_F(ConfirmedConnectTest, AMandateWithNothingSetUpRefusesAndOpensTheSetUpWithoutTouchingTheReader) {
    machine({{"rounds", nlohmann::json::array({nlohmann::json::array({"verify-match"})})}}, std::nullopt, true);
    local->setFallbackPasscode(std::nullopt);
    EXPECT_TRUE(connect());
    EXPECT_TRUE(road.attempts.empty());
    EXPECT_EQ(wizard->starts, 1);
    EXPECT_TRUE(sheet->reasons.empty());
    EXPECT_TRUE(window->shown.empty());
    EXPECT_TRUE(readerCalls().empty());

    // Once the set-up has stored a passcode, the same request is confirmed with the finger.
    local->setFallbackPasscode(std::string("2468"));
    EXPECT_FALSE(connect());
    EXPECT_EQ(road.attempts.size(), 1u);
    EXPECT_EQ(readerCalls(), kWholeCheck);
    EXPECT_EQ(wizard->starts, 1);
}

} // namespace
} // namespace velmora::testing
