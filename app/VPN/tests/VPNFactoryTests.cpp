#include "LocalDatabase/Stores/LocalOrganizationSettingsStorage.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "VPN/ReachabilityObserver.h"
#include "VPN/VPNFactory.h"
#include "VPN/WorkspaceStatusObserver.h"
#include "VPN/tests/ConnectionTestSupport.h"
#include "VPN/tests/NullConnectionParts.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::testing {
namespace {

class VPNFactoryTest : public ::testing::Test {
protected:
    VPNFactoryTest() {
        VPNWrapper::setLogger(nullptr);
        auto defaults = std::make_shared<platform::UserDefaults>(home.path() / "defaults.json");
        inputs.database = std::make_shared<LocalDatabase>(
            LocalDatabase::Options{home.path() / "support", "com.quillon.macos.crewvane", defaults});
        inputs.defaults = defaults;
        inputs.ikeDriver = ike;
        inputs.openVPNDriver = openVPN;
        inputs.ferrowaveDriver = ferrowave;
        inputs.logger = logger;
        inputs.reachabilityProvider = std::make_shared<SettableReachability>();
        inputs.reachabilityObserver = std::make_shared<ReachabilityObserver>(logger);
        // Not started: awake until logind says otherwise.
        inputs.workspaceStatusProvider = std::make_shared<WorkspaceStatusObserver>(nullptr, logger);
        inputs.ssidProvider = std::make_shared<FixedNetworkName>();
        inputs.threatBlockConfigProvider = std::make_shared<NoThreatBlock>();
        // The local verification as the application builds it, over nothing to confirm.
        auto organization = std::make_shared<LocalOrganizationSettingsStorage>(inputs.database);
        inputs.authenticator = std::make_shared<LocalVPNAuthenticator>(
            std::make_shared<LocalServerBundlesStorage>(inputs.database), std::make_shared<NoLocalAuthenticator>(),
            [organization]() -> std::optional<std::vector<OrganizationSetting>> { return organization->organizationSettings(); },
            std::make_shared<NoWizard>());
        inputs.keychainAccessIntroduction = std::make_shared<NoWizard>();
    }
    ~VPNFactoryTest() override { VPNWrapper::setLogger(nullptr); }

    testsupport::TempHome home;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::shared_ptr<ScriptedDriver> ike = std::make_shared<ScriptedDriver>("IKEv2");
    std::shared_ptr<ScriptedDriver> openVPN = std::make_shared<ScriptedDriver>("OpenVPN");
    std::shared_ptr<ScriptedDriver> ferrowave = std::make_shared<ScriptedDriver>("Ferrowave");
    VPNFactory::Inputs inputs;
};

TEST_F(VPNFactoryTest, TheHelperBringsOneFacadeOverOneDriverSet) {
    VPNFactory factory(inputs);
    auto helper = factory.connectionHelper();
    auto manager = factory.connectionManager();
    EXPECT_EQ(helper->connectionManager(), manager);
    EXPECT_EQ(factory.connectionHelper(), helper);
    auto vpn = factory.vpn();
    EXPECT_EQ(manager->vpn(), vpn);
    EXPECT_EQ(manager->connector()->parts().vpn, vpn);
    EXPECT_EQ(manager->profileManager()->vpn, vpn);
    EXPECT_EQ(vpn->ikeDriver(), ike);
    EXPECT_EQ(vpn->openVPNDriver(), openVPN);
    EXPECT_EQ(vpn->ferrowaveDriver(), ferrowave);
    for (const auto& driver : {ike, openVPN, ferrowave}) EXPECT_EQ(driver->delegate(), vpn);
    EXPECT_EQ(vpn->statusObserver(), manager);
    EXPECT_EQ(manager->connector()->parts().authenticator, factory.vpnAuthenticator());

    // Two pickers, one connection log.
    auto connectorPicker = manager->connector()->parts().protocolPicker;
    auto profilePicker = manager->profileManager()->protocolPicker;
    EXPECT_NE(connectorPicker, profilePicker);
    EXPECT_EQ(connectorPicker->connectionLog, factory.connectionLog());
    EXPECT_EQ(profilePicker->connectionLog, factory.connectionLog());
    EXPECT_EQ(manager->connector()->parts().connectionLog, factory.connectionLog());

    // A fresh factory makes a fresh set.
    VPNFactory other(inputs);
    EXPECT_NE(other.connectionManager(), manager);
}

TEST_F(VPNFactoryTest, VPNLogLinesAreDroppedUntilTheFacadeExists) {
    VPNFactory factory(inputs);
    VPNWrapper::info("before the factory's first use");
    factory.connectionLog();
    VPNWrapper::info("before the facade");
    EXPECT_TRUE(logger->lines().empty());
    factory.vpn();
    VPNWrapper::info("after the facade");
    EXPECT_EQ(logger->texts("info"), std::vector<std::string>{"after the facade"});
}

TEST_F(VPNFactoryTest, TwoThreadsGetTheSameObjects) {
    VPNFactory factory(inputs);
    std::shared_ptr<ConnectionHelper> first;
    std::shared_ptr<ConnectionHelper> second;
    std::thread a([&] { first = factory.connectionHelper(); });
    std::thread b([&] { second = factory.connectionHelper(); });
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(ike->delegate(), factory.vpn());
}

} // namespace
} // namespace velmora::testing
