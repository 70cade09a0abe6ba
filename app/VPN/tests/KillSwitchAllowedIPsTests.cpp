#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/tests/CatalogueFixture.h"
#include "LocalDatabase/tests/DatabaseTestSupport.h"
#include "Models/ServerBundleQueries.h"
#include "VPN/ServersRepositoryAllowedIPs.h"

#include <set>

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerBundle;
using clientapi::Technology;
using clientapi::TechnologyIp;

ServerBundle gateway(int64_t id, const std::string& technology, std::vector<std::string> addresses) {
    std::vector<TechnologyIp> ips;
    int64_t n = id * 10;
    for (auto& a : addresses) ips.push_back(TechnologyIp(++n, a, 4, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    return ServerBundle(id, "gw-" + std::to_string(id), "Gateway", "gateway", std::nullopt,
                        std::vector{Technology(technology, technology + ".example", std::move(ips))}, std::nullopt);
}

// Counts the storage's reads of the catalogue.
class CountingServerBundlesStorage final : public LocalServerBundlesStorage {
public:
    using LocalServerBundlesStorage::LocalServerBundlesStorage;
    std::vector<ServerBundle> serverBundles(const std::optional<std::string>& identifier,
                                            const std::optional<std::string>& type) override {
        ++reads;
        return LocalServerBundlesStorage::serverBundles(identifier, type);
    }
    std::optional<ServerBundle> serverBundle(int64_t id) override {
        ++reads;
        return LocalServerBundlesStorage::serverBundle(id);
    }
    GatewayTrees gatewayTrees() override {
        ++reads;
        return LocalServerBundlesStorage::gatewayTrees();
    }
    int reads = 0;
};

class KillSwitchAllowedIPsTest : public DatabaseTest {
protected:
    void SetUp() override {
        bundles_ = std::make_shared<CountingServerBundlesStorage>(database());
        auto users = std::make_shared<LocalUsersStorage>(database());
        auto settings = std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database(), users));
        repository_ = std::make_shared<ServersRepository>(bundles_, users, settings);
        provider_ = std::make_unique<ServersRepositoryAllowedIPs>(repository_);
    }
    std::shared_ptr<CountingServerBundlesStorage> bundles_;
    std::shared_ptr<ServersRepository> repository_;
    std::unique_ptr<ServersRepositoryAllowedIPs> provider_;
};

} // namespace

TEST_F(KillSwitchAllowedIPsTest, EveryServerAddressOfOrganizationAndSharedGatewaysOnce) {
    EXPECT_TRUE(provider_->killSwitchAllowedIPs().empty());
    ServerBundle countries(3, "countries", "Countries", "filtration", std::nullopt, std::nullopt,
                           std::vector{gateway(20, "openvpn_udp", {"192.0.2.1", "198.51.100.7"}), gateway(21, "proxy_ssl", {"203.0.113.9"})});
    std::vector<ServerBundle> catalogue = {
        ServerBundle(1, "private", "Organization", "filtration", std::nullopt, std::nullopt,
                     std::vector{gateway(10, "ikev2_ipsec", {"192.0.2.1"}), gateway(11, "ferrowave", {"192.0.2.5"})}),
        ServerBundle(2, "shared", "Shared", "filtration", std::nullopt, std::nullopt, std::vector{countries})};
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { bundles_->replaceServerBundles(c, catalogue); }));
    auto ips = provider_->killSwitchAllowedIPs();
    std::sort(ips.begin(), ips.end());
    // The address both lists hold appears once; a gateway with no tunnel technology adds none.
    EXPECT_EQ(ips, (std::vector<std::string>{"192.0.2.1", "192.0.2.5", "198.51.100.7"}));
}

// The allowed addresses are asked for at launch, beside everything else the launch does:
// one read of the catalogue serves both lists.
TEST_F(KillSwitchAllowedIPsTest, ReadsTheCatalogueOnce) {
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { bundles_->replaceServerBundles(c, makeCatalogue(3, 50)); }));
    bundles_->reads = 0;
    auto ips = provider_->killSwitchAllowedIPs();
    EXPECT_EQ(bundles_->reads, 1);

    // The same addresses as the two lists the rest of the program shows.
    std::set<std::string> expected;
    auto organization = repository_->organizationBundles();
    auto shared = repository_->serverBundles();
    organization.insert(organization.end(), shared.begin(), shared.end());
    for (const auto& bundle : organization) {
        if (auto lists = serversByProtocol(bundle)) {
            for (const auto& [protocol, servers] : *lists)
                for (const auto& server : servers) expected.insert(server.ip);
        }
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(ips, std::vector<std::string>(expected.begin(), expected.end()));
}

} // namespace velmora::testing
