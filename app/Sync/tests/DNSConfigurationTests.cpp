#include "SyncTestSupport.h"

#include "API/ModelDecoding.h"
#include "Sync/ThreatBlockManager.h"

namespace velmora {
namespace {

using namespace synctest;

TEST(ThreatBlockConfigText, DescribesStateAndServers) {
    struct Case {
        ThreatBlockConfig config;
        const char* text;
    };
    const Case cases[] = {
        {ThreatBlockConfig(false, std::nullopt), "(enabled: false, dnsServers: [])"},
        {ThreatBlockConfig(true, std::vector<std::string>{}), "(enabled: true, dnsServers: [])"},
        {ThreatBlockConfig(true, std::vector<std::string>{"10.0.0.1", "10.0.0.2"}),
         R"((enabled: true, dnsServers: ["10.0.0.1", "10.0.0.2"]))"},
        {ThreatBlockConfig(true, std::vector<std::string>{"a\"b"}), R"((enabled: true, dnsServers: ["a\"b"]))"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.config.description(), c.text);
}

TEST(CustomDNSAddresses, SplitTrimAndKeepOnlyAddresses) {
    struct Case {
        const char* dns;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"10.0.0.1 ,10.0.0.2,,", {"10.0.0.1", "10.0.0.2"}},
        {"1.1.1.1, 8.8.8.8", {"1.1.1.1", "8.8.8.8"}},
        {",,,", {}},
        {" , 9.9.9.9", {"9.9.9.9"}},
        {"\n2001:4860:4860::8888\t,\r\n1.0.0.1", {"2001:4860:4860::8888", "1.0.0.1"}},
        {"dns.example.com, 10.0.0.1", {"10.0.0.1"}},
        {"10.0.0.256, 10.0.0", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CustomDNSServer("gw", c.dns).dnsAddresses(), c.addresses) << '"' << c.dns << '"';
}

TEST(DNSRecordDecoding, RequiredKeys) {
    auto threat = clientapi::decodeJSON<std::vector<ThreatBlockDNSServer>>(
        std::string(R"([{"ip_address":"10.1.1.1"},{"ip_address":"10.1.1.2","extra":1}])"));
    ASSERT_TRUE(threat);
    EXPECT_EQ(*threat, (std::vector<ThreatBlockDNSServer>{ThreatBlockDNSServer("10.1.1.1"), ThreatBlockDNSServer("10.1.1.2")}));
    EXPECT_FALSE(clientapi::decodeJSON<std::vector<ThreatBlockDNSServer>>(std::string(R"([{"ip_address":"a"},{}])")));
    EXPECT_FALSE(clientapi::decodeJSON<std::vector<ThreatBlockDNSServer>>(std::string(R"([{"ip_address":1}])")));

    auto custom = clientapi::decodeJSON<std::vector<CustomDNSServer>>(
        std::string(R"([{"hostname":"gw1.example","custom_dns":"1.1.1.1,8.8.8.8"}])"));
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->front(), CustomDNSServer("gw1.example", "1.1.1.1,8.8.8.8"));
    EXPECT_FALSE(clientapi::decodeJSON<std::vector<CustomDNSServer>>(std::string(R"([{"hostname":"gw"}])")));
    EXPECT_FALSE(clientapi::decodeJSON<std::vector<CustomDNSServer>>(std::string(R"([{"custom_dns":"1.1.1.1"}])")));

    auto name = clientapi::decodeJSON<SmartAccessDeviceName>(
        std::string(R"({"smart_access_name":"laptop","smart_access_fqdn":"laptop.org.example"})"));
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, SmartAccessDeviceName("laptop", "laptop.org.example"));
    EXPECT_FALSE(clientapi::decodeJSON<SmartAccessDeviceName>(std::string(R"({"smart_access_name":"laptop"})")));
    EXPECT_NE(SmartAccessDeviceName("laptop", "a.example"), SmartAccessDeviceName("laptop", "b.example"));
}

class ThreatBlockManagerTest : public ::testing::Test {
protected:
    ThreatBlockManagerTest() { stores_.signIn(); }

    void storeServers(const std::vector<std::string>& addresses) {
        std::vector<ThreatBlockDNSServer> servers;
        for (const auto& address : addresses) servers.emplace_back(address);
        stores_.database->write(
            [&](DatabaseConnection* c) { stores_.threatBlockServers->replaceThreatBlockDNSServers(c, servers); });
    }

    Stores stores_;
    ThreatBlockManager manager_{stores_.userSettings,
                                std::make_shared<OrganizationSettingsRepository>(stores_.organizationSettings),
                                std::make_shared<ThreatBlockDNSServersRepository>(stores_.threatBlockServers)};
};

TEST_F(ThreatBlockManagerTest, OrganizationForceWinsOverTheMembersSwitch) {
    storeServers({"10.9.9.1", "10.9.9.2"});
    stores_.storeSettings({setting("force_ward_mesh", "true")});
    EXPECT_TRUE(manager_.isThreatBlockEnabled());
    EXPECT_EQ(manager_.threatBlockConfig(), ThreatBlockConfig(true, std::vector<std::string>{"10.9.9.1", "10.9.9.2"}));
    NotificationLog posted;
    manager_.setThreatBlockEnabled(false);
    manager_.setThreatBlockEnabled(true);
    EXPECT_FALSE(stores_.userSettings->enableThreatBlock()) << "a forced switch stores nothing";
    EXPECT_EQ(posted.count(NotificationName::threatBlockDidChangeKey), 0u);
}

TEST_F(ThreatBlockManagerTest, MembersOwnSwitch) {
    storeServers({"10.9.9.1"});
    stores_.storeSettings({setting("force_ward_mesh", "false")});
    EXPECT_EQ(manager_.threatBlockConfig(), ThreatBlockConfig(false, std::nullopt));
    EXPECT_EQ(manager_.threatBlockConfig().description(), "(enabled: false, dnsServers: [])");
    NotificationLog posted;
    manager_.setThreatBlockEnabled(true);
    EXPECT_TRUE(stores_.userSettings->enableThreatBlock());
    EXPECT_EQ(posted.count(NotificationName::threatBlockDidChangeKey), 1u);
    EXPECT_EQ(manager_.threatBlockConfig(), ThreatBlockConfig(true, std::vector<std::string>{"10.9.9.1"}));
    storeServers({});
    EXPECT_EQ(manager_.threatBlockConfig(), ThreatBlockConfig(true, std::vector<std::string>{}))
        << "on without servers: an empty list, read anew";
}

} // namespace
} // namespace velmora
