/*
 * Checks when a connection to a gateway must be confirmed locally, and what the connector is told
 * in each outcome. The decision combines three inputs: whether the gateway belongs to the
 * organization, whether a passcode is stored, and whether the organization's settings force
 * biometrics. From there the path leads to startConnecting, to connectorDidFail, or to a failure
 * together with the setup wizard. The fakes answer synchronously, so results can be read right
 * after the call without running a loop.
 */
#include "Auth/LocalVPNAuthenticator.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using clientapi::ServerBundle;
using clientapi::Technology;
using clientapi::TechnologyIp;

ServerBundle gateway(std::int64_t id, const std::string& name) {
    return ServerBundle(id, "gw-" + std::to_string(id), name, "server", std::nullopt,
                        std::vector<Technology>{Technology("ferrowave", "gw.example", std::vector<TechnologyIp>{TechnologyIp(1, "10.0.0.1")})});
}

// The catalogue: gateway 1 belongs to the organization ("private"/"filtration"), 2 is shared.
class FakeServers : public ServerBundlesStorage {
public:
    // The private gateway sits one level down, inside a wrapping bundle with id 100, so finding it
    // means looking into the nested bundles. Other identifier and type pairs give an empty list.
    std::vector<ServerBundle> serverBundles(const std::optional<std::string>& identifier,
                                            const std::optional<std::string>& type) override {
        if (identifier == "private" && type == "filtration") {
            return {ServerBundle(100, "private", "Private", "filtration", std::nullopt, std::nullopt,
                                 std::vector<ServerBundle>{gateway(1, "Office")})};
        }
        return {};
    }
    std::vector<ServerBundle> sharedCountryBundles() override { return {gateway(2, "Shared")}; }
    // Both gateways can be found by id, so a successful lookup alone does not tell a private
    // gateway from a shared one.
    std::optional<ServerBundle> serverBundle(int64_t id) override {
        if (id == 1) return gateway(1, "Office");
        if (id == 2) return gateway(2, "Shared");
        return std::nullopt;
    }
    void replaceServerBundles(DatabaseConnection*, const std::optional<std::vector<ServerBundle>>&) override {}
};

class FakePasscode : public PasscodeStorage {
public:
    bool hasPasscode() override { return present; }
    void removePasscode() override { present = false; }
    bool present = false;
};

class FakeLocalAuthenticator : public LocalAuthenticatorProtocol {
public:
    PasscodeStorage& passcodeStorage() override { return passcode; }
    // The flag passed on means refused: true blocks the connection and the default false lets it
    // through.
    void confirmConnection(const std::string& gatewayName, std::function<void(bool)> completion) override {
        prompts.push_back(gatewayName);
        completion(refuse);
    }
    FakePasscode passcode;
    std::vector<std::string> prompts;
    bool refuse = false;
};

class FakeWizard : public Wizard {
public:
    void start(std::function<void()>) override { ++starts; }
    int starts = 0;
};

class FakeConnector : public VPNConnectorGate {
public:
    // Counts the attempt before throwing, so a start that was refused still shows up in started.
    void startConnecting() override {
        ++started;
        if (refusal) std::rethrow_exception(refusal);
    }
    void connectorDidFail(std::exception_ptr error) override { failures.push_back(error); }
    int started = 0;
    std::exception_ptr refusal;
    std::vector<std::exception_ptr> failures;
};

class LocalVPNAuthenticatorTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeLocalAuthenticator> local = std::make_shared<FakeLocalAuthenticator>();
    std::shared_ptr<FakeWizard> wizard = std::make_shared<FakeWizard>();
    std::optional<std::vector<OrganizationSetting>> settings;
    std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
    // The settings are read through the lambda at the time of the call, so a test can change them
    // after construction. The members used here have to be declared above this one.
    LocalVPNAuthenticator authenticator{std::make_shared<FakeServers>(), local, [this] { return settings; }, wizard};

    void forceBiometrics() { settings = std::vector<OrganizationSetting>{OrganizationSetting("biometrics_enabled", {}, {}, {}, "true")}; }
    // An exception_ptr does not reveal its type, so it is rethrown and sorted by the catch
    // clauses. The pointer must not be null, which is why callers first check that a failure was
    // recorded.
    static bool unauthorized(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const LocalVerificationRefused&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

TEST_F(LocalVPNAuthenticatorTest, SharedGatewaysAndMissingIdentifiersNeverPrompt) {
    // The setting and the passcode would each call for confirmation on gateway 1, so the missing
    // prompts below come from the gateway alone: shared, not given, or not in the catalogue.
    forceBiometrics();
    local->passcode.present = true;
    EXPECT_FALSE(authenticator.requiresAuthentication(2));
    EXPECT_FALSE(authenticator.requiresAuthentication(std::nullopt));
    EXPECT_FALSE(authenticator.requiresAuthentication(99));
    authenticator.verifyBeforeConnectToBundle(2, connector);
    authenticator.verifyBeforeConnectToBundles(std::nullopt, connector);
    // One start from the shared gateway and one from the absent identifier; both entry points
    // connect directly.
    EXPECT_EQ(connector->started, 2);
    EXPECT_TRUE(local->prompts.empty());
}

TEST_F(LocalVPNAuthenticatorTest, WithAPasscodeEveryOrganizationConnectPrompts) {
    local->passcode.present = true;
    EXPECT_TRUE(authenticator.requiresAuthentication(1));
    authenticator.verifyBeforeConnectToBundle(1, connector);
    EXPECT_EQ(local->prompts, std::vector<std::string>{"Office"});
    EXPECT_EQ(connector->started, 1);

    // The second attempt uses the other entry point. It is refused, so started stays at 1 and the
    // connector receives LocalVerificationRefused instead.
    local->refuse = true;
    authenticator.verifyBeforeConnectToBundles(1, connector);
    EXPECT_EQ(connector->started, 1);
    ASSERT_EQ(connector->failures.size(), 1u);
    EXPECT_TRUE(unauthorized(connector->failures[0]));
}

TEST_F(LocalVPNAuthenticatorTest, ForcedBiometricsWithoutSetUpFailAndShowTheWizard) {
    // No passcode is stored, so there is nothing to confirm with. The connection fails without a
    // start and the wizard is opened so that the member can set one up.
    forceBiometrics();
    EXPECT_TRUE(authenticator.requiresAuthentication(1));
    authenticator.verifyBeforeConnectToBundle(1, connector);
    EXPECT_EQ(connector->started, 0);
    ASSERT_EQ(connector->failures.size(), 1u);
    EXPECT_TRUE(unauthorized(connector->failures[0]));
    EXPECT_EQ(wizard->starts, 1);
}

TEST_F(LocalVPNAuthenticatorTest, RefusalsOfTheConnectorAndAGoneConnector) {
    // With no passcode and no settings the connect goes straight to startConnecting. What that
    // throws is caught and handed to connectorDidFail unchanged, so it is not mistaken for a
    // refused verification.
    connector->refusal = std::make_exception_ptr(std::runtime_error("no network"));
    authenticator.verifyBeforeConnectToBundle(1, connector);
    ASSERT_EQ(connector->failures.size(), 1u);
    EXPECT_FALSE(unauthorized(connector->failures[0]));
    // The connector is passed as a weak pointer, and this one has expired once the inner block
    // ends. The call has to cope with that, because a connector may be gone before the
    // verification finishes.
    std::weak_ptr<FakeConnector> gone;
    {
        auto temporary = std::make_shared<FakeConnector>();
        gone = temporary;
    }
    authenticator.verifyBeforeConnectToBundle(1, gone);  // ends silently
    // The setting counts by its value and not by its presence, so false leaves gateway 1 without a
    // confirmation.
    settings = std::vector<OrganizationSetting>{OrganizationSetting("biometrics_enabled", {}, {}, {}, "false")};
    EXPECT_FALSE(authenticator.requiresAuthentication(1));
}

} // namespace
} // namespace velmora
