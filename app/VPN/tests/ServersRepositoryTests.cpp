#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/LocalUserSettingsStorage.h"
#include "LocalDatabase/Stores/LocalUsersStorage.h"
#include "LocalDatabase/tests/DatabaseTestSupport.h"
#include "Models/ServerBundleQueries.h"
#include "VPN/ServersRepository.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::Location;
using clientapi::ServerBundle;
using clientapi::ServerProtocol;
using clientapi::Technology;
using clientapi::TechnologyIp;
using clientapi::TunnelCidr;
using clientapi::TunnelCidrAddress;

TechnologyIp address(int64_t id, std::optional<Location> location = std::nullopt, bool cidrs = false) {
    std::optional<std::vector<TunnelCidr>> ranges;
    if (cidrs) ranges = std::vector{TunnelCidr(TunnelCidrAddress(10, 1, 0, 0), 16)};
    return TechnologyIp(id, "10.0.0." + std::to_string(id), 4, std::move(location), "key" + std::to_string(id),
                        "100.64.0." + std::to_string(id), "s" + std::to_string(id) + ".example", std::move(ranges));
}

ServerBundle gateway(std::optional<int64_t> id, std::optional<std::string> name, std::vector<Technology> technologies,
                     std::optional<bool> smartAccess = std::nullopt) {
    return ServerBundle(id, id ? std::optional("gw-" + std::to_string(*id)) : std::nullopt, std::move(name), "gateway",
                        smartAccess, std::move(technologies), std::nullopt);
}

Technology technology(const std::string& identifier, std::vector<TechnologyIp> ips) {
    return Technology(identifier, identifier + ".example", std::move(ips));
}

std::vector<ServerBundle> catalogue(std::vector<ServerBundle> organization, std::vector<ServerBundle> shared) {
    ServerBundle countries(3, "countries", "Countries", "filtration", std::nullopt, std::nullopt, std::move(shared));
    return {ServerBundle(1, "private", "Organization", "filtration", std::nullopt, std::nullopt, std::move(organization)),
            ServerBundle(2, "shared", "Shared", "filtration", std::nullopt, std::nullopt, std::vector{countries})};
}

std::vector<std::optional<std::string>> names(const std::vector<ServerBundle>& bundles) {
    std::vector<std::optional<std::string>> result;
    for (const auto& bundle : bundles) result.push_back(bundle.name);
    return result;
}

std::vector<std::string> identifiers(const ServerBundle& bundle) {
    std::vector<std::string> result;
    for (const auto& t : *bundle.technologies) result.push_back(t.identifier.value_or("?"));
    return result;
}

// The repository over a real SQLite catalogue, as the application builds it.
class ServersRepositoryTest : public DatabaseTest {
protected:
    void SetUp() override {
        bundles_ = std::make_shared<LocalServerBundlesStorage>(database());
        users_ = std::make_shared<LocalUsersStorage>(database());
        auto settings = std::make_shared<UserSettingsRepository>(std::make_shared<LocalUserSettingsStorage>(database(), users_));
        repository_ = std::make_unique<ServersRepository>(bundles_, users_, settings);
    }
    void store(const std::vector<ServerBundle>& bundles) {
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { bundles_->replaceServerBundles(c, bundles); }));
    }
    void signIn(std::optional<UserLocation> location) {
        B2BUser member("u1", "Ada", "ada@example.org", std::nullopt, std::move(location), "DE", false);
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { users_->replaceUser(c, member); }));
    }

    std::shared_ptr<LocalServerBundlesStorage> bundles_;
    std::shared_ptr<LocalUsersStorage> users_;
    std::unique_ptr<ServersRepository> repository_;
};

TEST_F(ServersRepositoryTest, IKEv2GoesOnlyWhereTunnelRangesAreRouted) {
    auto split = gateway(10, "Split", {technology("ikev2_ipsec", {address(1)}), technology("ferrowave", {address(2, {}, true)})});
    auto full = gateway(11, "Full", {technology("ikev2_ipsec", {address(3)}), technology("ferrowave", {address(4)})});
    auto ikev2Only = gateway(12, "IKEv2 only", {technology("ikev2_ipsec", {address(5, {}, true)})});
    auto proxyOnly = gateway(13, "Proxy", {technology("proxy_ssl", {address(6)})});
    store(catalogue({split, full, ikev2Only, proxyOnly}, {}));

    auto organization = repository_->organizationBundles();
    ASSERT_EQ(names(organization), (std::vector<std::optional<std::string>>{"Split", "Full"}));
    EXPECT_EQ(identifiers(organization[0]), std::vector<std::string>{"ferrowave"});
    EXPECT_EQ(identifiers(organization[1]), (std::vector<std::string>{"ikev2_ipsec", "ferrowave"}));

    auto kept = repository_->serverBundle(12);
    ASSERT_TRUE(kept) << "a lookup by id hands the gateway out even with nothing usable left";
    EXPECT_TRUE(kept->technologies->empty());
    EXPECT_FALSE(repository_->serverBundle(999));
    EXPECT_FALSE(serversByProtocol(*repository_->serverBundle(13)));
    EXPECT_TRUE(hasServers(*repository_->serverBundle(13), std::nullopt));
    EXPECT_FALSE(hasServers(*repository_->serverBundle(13), ServerProtocol::ikev2));
}

TEST_F(ServersRepositoryTest, SharedGatewaysByNameWithoutALocation) {
    const std::string precomposed = "\xC3\xA9toile";   // é as one code point
    const std::string decomposed = "e\xCC\x81toile";   // e + combining acute
    auto make = [](int64_t id, std::optional<std::string> name) {
        return gateway(id, std::move(name), {technology("openvpn_udp", {address(id)})});
    };
    store(catalogue({}, {make(20, "Zurich"), make(21, decomposed), make(22, "amsterdam"), make(23, std::nullopt),
                         make(24, "Berlin"), make(25, precomposed), make(26, std::nullopt)}));
    signIn(std::nullopt);
    auto shared = repository_->serverBundles();
    std::vector<std::optional<int64_t>> ids;
    for (const auto& b : shared) ids.push_back(b.id);
    // Unnamed first in stored order; "é" (U+00E9) after every ASCII letter; both forms of it
    // compare alike and so keep their stored order.
    EXPECT_EQ(ids, (std::vector<std::optional<int64_t>>{23, 26, 24, 20, 22, 21, 25}));
}

TEST_F(ServersRepositoryTest, SharedGatewaysByDistanceWithALocation) {
    auto at = [](int64_t id, std::vector<std::optional<Location>> locations) {
        std::vector<TechnologyIp> ips;
        for (size_t i = 0; i < locations.size(); ++i) ips.push_back(address(id * 10 + static_cast<int64_t>(i), locations[i]));
        return gateway(id, "G" + std::to_string(id), {technology("openvpn_tcp", ips)});
    };
    store(catalogue({}, {
                            at(30, {std::nullopt}),                                  // no coordinates
                            at(31, {Location(50.0, 10.0), Location(45.0, 10.0)}),    // 556 km, through its second address
                            at(32, {Location(47.0, 10.0)}),                          // 778 km
                            at(33, {Location(91.0, 10.0)}),                          // invalid: counts as missing
                            at(35, {Location(40.0, 10.0)}),                          // 0 km
                        }));
    signIn(UserLocation(40.0, 10.0, "Italy", "IT"));
    std::vector<std::optional<int64_t>> ids;
    for (const auto& b : repository_->serverBundles()) ids.push_back(b.id);
    EXPECT_EQ(ids, (std::vector<std::optional<int64_t>>{35, 31, 32, 30, 33}));

    signIn(UserLocation(std::nullopt, 10.0, "Italy", "IT"));
    ids.clear();
    for (const auto& b : repository_->serverBundles()) ids.push_back(b.id);
    EXPECT_EQ(ids, (std::vector<std::optional<int64_t>>{30, 31, 32, 33, 35})) << "no coordinates: stored order";
}

TEST_F(ServersRepositoryTest, SmartAccessAndEmptyDatabase) {
    EXPECT_TRUE(repository_->serverBundles().empty());
    EXPECT_TRUE(repository_->organizationBundles().empty());
    EXPECT_FALSE(repository_->hasSmartAccessBundles());
    store(catalogue({gateway(40, "A", {technology("ferrowave", {address(1)})}, false)},
                    {gateway(41, "B", {technology("ferrowave", {address(2)})}, true)}));
    EXPECT_TRUE(repository_->hasSmartAccessBundles());
    store(catalogue({gateway(40, "A", {technology("ferrowave", {address(1)})})},
                    {gateway(41, "B", {technology("proxy_ssl", {address(2)})}, true)}));
    EXPECT_FALSE(repository_->hasSmartAccessBundles()) << "a dropped gateway does not count";
}

TEST(ServerBundleQueriesTest, ServersByProtocol) {
    auto bundle = gateway(42, "G", {
                                       technology("openvpn_udp", {address(1, Location(1, 2), true), address(2)}),
                                       technology("ikev2_ipsec", {}),
                                       technology("openvpn_udp", {address(3)}),
                                       technology("proxy_ssl", {address(4)}),
                                       technology("ferrowave", {TechnologyIp(std::nullopt, "10.9.9.9"), TechnologyIp(5, std::nullopt)}),
                                       Technology(std::nullopt, std::nullopt, std::vector{address(6)}),
                                   });
    auto lists = serversByProtocol(bundle);
    ASSERT_TRUE(lists);
    ASSERT_EQ(lists->size(), 2u) << "udp and the empty ferrowave list; IKEv2 had no addresses";
    const auto& udp = lists->at(ServerProtocol::udp);
    ASSERT_EQ(udp.size(), 3u);
    EXPECT_EQ(udp[0].id, 1);
    EXPECT_EQ(udp[2].id, 3);
    EXPECT_EQ(udp[0], Server(1, 42, "s1.example", "10.0.0.1", std::nullopt, ServerProtocol::udp, "key1", "100.64.0.1",
                             std::vector<std::string>{"10.1.0.0/16"}));
    EXPECT_EQ(udp[0].location, Location(1, 2));
    EXPECT_FALSE(udp[1].tunnelCidrs);
    EXPECT_TRUE(lists->at(ServerProtocol::ferrowave).empty());

    // The stored catalogue gives an absent list back empty: still a gateway for all traffic.
    auto stored = address(7);
    stored.tunnelCidrs = std::vector<TunnelCidr>{};
    auto full = serversByProtocol(gateway(43, "F", {technology("ferrowave", {stored})}));
    ASSERT_TRUE(full);
    ASSERT_EQ(full->at(ServerProtocol::ferrowave).size(), 1u);
    EXPECT_FALSE(full->at(ServerProtocol::ferrowave)[0].tunnelCidrs);

    auto anonymous = bundle;
    anonymous.id.reset();
    auto empty = serversByProtocol(anonymous);
    ASSERT_TRUE(empty);
    for (const auto& [protocol, list] : *empty) EXPECT_TRUE(list.empty());

    EXPECT_FALSE(serversByProtocol(gateway(1, "x", {})));
    EXPECT_FALSE(serversByProtocol(ServerBundle(1)));
}

TEST(ServerBundleQueriesTest, HasServersLooksAtTheFirstTechnologyOfAnIdentifier) {
    auto bundle = gateway(1, "G", {technology("openvpn_tcp", {}), technology("openvpn_tcp", {address(1)}),
                                   technology("ferrowave", {address(2)})});
    EXPECT_FALSE(hasServers(bundle, ServerProtocol::tcp));
    EXPECT_TRUE(hasServers(bundle, ServerProtocol::ferrowave));
    EXPECT_FALSE(hasServers(bundle, ServerProtocol::udp));
    EXPECT_TRUE(hasServers(bundle, std::nullopt));
    EXPECT_FALSE(hasServers(gateway(1, "G", {technology("openvpn_tcp", {})}), std::nullopt));
    EXPECT_FALSE(hasServers(ServerBundle(1), std::nullopt));
}

} // namespace
} // namespace velmora::testing
