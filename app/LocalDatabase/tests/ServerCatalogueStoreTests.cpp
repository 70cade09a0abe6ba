/*
 * Stores server catalogues through LocalServerBundlesStorage and checks that the trees, their
 * order and their row counts come back as expected; the last two tests cover list functions that
 * need no database. makeCatalogue(p, s) gives two top-level bundles: "private" with p gateways,
 * and "shared" with a "countries" bundle that holds s gateways. Each call of replace() swaps the
 * whole stored catalogue in one write, so a test can run several cases in turn without cleaning up
 * between them.
 */
#include "CatalogueFixture.h"
#include "DatabaseTestSupport.h"

#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "LocalDatabase/Stores/ServerBundleLists.h"

namespace velmora::testing {
namespace {

using clientapi::ServerBundle;
using clientapi::Technology;
using clientapi::TechnologyIp;
namespace lists = serverbundlelists;

class ServerCatalogueTest : public DatabaseTest {
protected:
    void SetUp() override { storage_ = std::make_unique<LocalServerBundlesStorage>(database()); }
    // The storage writes through the connection of the surrounding write, so the old tree goes and
    // the new one arrives in a single transaction. An absent list and an empty one both leave an
    // empty catalogue.
    void replace(const std::optional<std::vector<ServerBundle>>& bundles) {
        ASSERT_TRUE(database()->write([&](DatabaseConnection* c) { storage_->replaceServerBundles(c, bundles); }));
    }
    std::unique_ptr<LocalServerBundlesStorage> storage_;
};

TEST_F(ServerCatalogueTest, FullTreeRoundTripsAndNestedBundlesAreFoundAtEveryDepth) {
    auto catalogue = makeCatalogue(3, 2);
    // Swaps in a gateway that has tunnel CIDRs, so the comparison below also covers the deepest
    // tables of the tree.
    catalogue[0].bundles->at(1) = makeGateway(1001, 2, true);
    replace(catalogue);

    auto privateBundles = storage_->serverBundles(std::string("private"), std::string("filtration"));
    ASSERT_EQ(privateBundles.size(), 1u);
    EXPECT_EQ(privateBundles[0], catalogue[0]);

    // Passing no identifier and no type lifts both filters, so nested bundles are listed as
    // entries of their own besides being part of their parents.
    auto all = storage_->serverBundles(std::nullopt, std::nullopt);
    // private, its 3 gateways, shared, countries, its 2 gateways: stored depth-first.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0].identifier, "private");
    EXPECT_EQ(all[1], catalogue[0].bundles->at(0));
    EXPECT_EQ(all[4].identifier, "shared");
    EXPECT_EQ(all[5].identifier, "countries");
    EXPECT_EQ(all[7], catalogue[1].bundles->at(0).bundles->at(1));

    auto gateways = storage_->serverBundles(std::nullopt, std::string("gateway"));
    // Three gateways below "private" and two below "countries": the type filter works at whatever
    // depth a bundle sits.
    EXPECT_EQ(gateways.size(), 5u);
    EXPECT_EQ(storage_->sharedCountryBundles(), *catalogue[1].bundles->at(0).bundles);
}

TEST_F(ServerCatalogueTest, LookupByIdReadsTheWholeTreeAndTheFirstOfSharedIds) {
    auto catalogue = makeCatalogue(3, 1);
    // Id 1002 is already used by the third gateway of "private". This second one is stored later,
    // so the lookup has to return the nested one, although the newcomer is at the top level.
    catalogue.push_back(makeGateway(1002, 1, false, "-second"));
    replace(catalogue);
    EXPECT_EQ(storage_->serverBundle(1002), catalogue[0].bundles->at(2));
    EXPECT_EQ(storage_->serverBundle(1), catalogue[0]);
    EXPECT_FALSE(storage_->serverBundle(424242));
}

TEST_F(ServerCatalogueTest, ConversionsFillDefaultsAndDropEmptyLists) {
    // Has just an identifier: its id and texts are absent, and its two lists are present but
    // empty.
    ServerBundle sparse(std::nullopt, "sparse", std::nullopt, std::nullopt, std::nullopt, std::vector<Technology>{},
                        std::vector<ServerBundle>{});
    ServerBundle withIps(7, "ips", std::string(), std::nullopt, false,
                         std::vector{Technology("openvpn_udp", std::nullopt, std::nullopt),
                                     Technology("ferrowave", std::nullopt,
                                                std::vector{TechnologyIp(std::nullopt, std::nullopt, std::nullopt,
                                                                         clientapi::Location(std::nullopt, 2.5))})});
    replace(std::vector{sparse, withIps});
    auto stored = storage_->serverBundles(std::nullopt, std::nullopt);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, 0);
    // An empty technology or bundle list comes back as absent. IP lists go the other way, as
    // checked further down: an absent one comes back empty.
    EXPECT_FALSE(stored[0].technologies);
    EXPECT_FALSE(stored[0].bundles);
    EXPECT_EQ(stored[0].name, std::nullopt);
    EXPECT_EQ(stored[1].name, std::optional<std::string>("")) << "an empty text is not an absent one";
    EXPECT_EQ(stored[0].smartAccessEnabled, std::nullopt);
    EXPECT_EQ(stored[1].smartAccessEnabled, false);
    const auto& technologies = *stored[1].technologies;
    EXPECT_EQ(technologies[0].ips, std::vector<TechnologyIp>{}) << "absent IPs come back empty";
    const auto& ip = technologies[1].ips->at(0);
    EXPECT_EQ(ip.id, 0);
    EXPECT_EQ(ip.address, "");
    EXPECT_EQ(ip.version, 0);
    // The absent latitude becomes 0.0 while the longitude that was given is kept; each coordinate
    // is filled in separately.
    EXPECT_EQ(ip.location, clientapi::Location(0.0, 2.5));
    EXPECT_EQ(ip.tunnelCidrs, std::vector<clientapi::TunnelCidr>{});
}

TEST_F(ServerCatalogueTest, SharedCountryBundlesNeedTheExactTopLevel) {
    struct Case {
        const char* name;
        std::vector<ServerBundle> catalogue;
        size_t expected;
    };
    // Every argument is fixed except the children, so the cases below differ in just the part they
    // are about.
    auto shared = [](std::optional<std::vector<ServerBundle>> children) {
        return ServerBundle(2, "shared", std::nullopt, "filtration", std::nullopt, std::nullopt, std::move(children));
    };
    auto countries = [](const char* type, std::optional<std::vector<ServerBundle>> gateways) {
        return ServerBundle(3, "countries", std::nullopt, type, std::nullopt, std::nullopt, std::move(gateways));
    };
    // The path must match step by step: the first top-level "shared", then a "countries" of type
    // "filtration", then its gateways. In the last case the second "shared" has a gateway, yet the
    // result is 0 because the first one ends the search.
    const std::vector<Case> cases = {
        {"no shared bundle", {ServerBundle(1, "private", std::nullopt, "filtration")}, 0},
        {"no countries", {shared(std::vector{ServerBundle(4, "other", std::nullopt, "filtration")})}, 0},
        {"countries of another type", {shared(std::vector{countries("gateway", std::vector{makeGateway(9)})})}, 0},
        {"countries without children", {shared(std::vector{countries("filtration", std::nullopt)})}, 0},
        {"two gateways", {shared(std::vector{countries("filtration", std::vector{makeGateway(9), makeGateway(10)})})}, 2},
        {"only the first shared bundle counts",
         {shared(std::nullopt), shared(std::vector{countries("filtration", std::vector{makeGateway(9)})})},
         0},
    };
    for (const auto& c : cases) {
        replace(c.catalogue);
        EXPECT_EQ(storage_->sharedCountryBundles().size(), c.expected) << c.name;
        // The combined read follows the same rules, so it is held to the same count.
        EXPECT_EQ(storage_->gatewayTrees().sharedCountries.size(), c.expected) << c.name;
    }
}

// The one-read form gives what the two reads give, in the same order, also where "private"
// bundles nest in one another or sit below other bundles.
TEST_F(ServerCatalogueTest, GatewayTreesMatchTheSeparateReads) {
    // Identifier and type are exactly the two values the separate read filters by, so each bundle
    // made here is a match wherever it is placed.
    auto organization = [](int64_t id, std::optional<std::vector<ServerBundle>> children) {
        return ServerBundle(id, "private", std::nullopt, "filtration", std::nullopt, std::nullopt, std::move(children));
    };
    auto nested = makeCatalogue(3, 4);
    // The inner "private" counts twice: as a child inside the outer tree and as a match of its
    // own, with gateway 70 below it.
    nested[0].bundles->push_back(organization(7, std::vector{makeGateway(70)}));
    auto below = makeCatalogue(0, 2);
    // Here the match sits below "group", ahead of the empty top-level "private" that
    // makeCatalogue(0, 2) still contains, so the order of results is tested too.
    below.insert(below.begin(), ServerBundle(5, "group", std::nullopt, "filtration", std::nullopt, std::nullopt,
                                             std::vector{organization(6, std::vector{makeGateway(60, 2, true)})}));
    const std::vector<std::pair<const char*, std::optional<std::vector<ServerBundle>>>> cases = {
        {"empty", std::nullopt},
        {"catalogue", makeCatalogue(3, 40)},
        {"two shared bundles", std::vector{makeCatalogue(0, 1)[1], makeCatalogue(0, 3)[1]}},
        {"nested private bundles", nested},
        {"private below another bundle", below},
    };
    for (const auto& [name, catalogue] : cases) {
        replace(catalogue);
        auto trees = storage_->gatewayTrees();
        // The separate reads serve as the reference, which is why the cases carry no expected
        // lists. A change in what both forms return alike would go unnoticed here.
        EXPECT_EQ(trees.organization, storage_->serverBundles(std::string("private"), std::string("filtration"))) << name;
        EXPECT_EQ(trees.sharedCountries, storage_->sharedCountryBundles()) << name;
    }
}

TEST_F(ServerCatalogueTest, ReplacingLeavesNoRowsOfTheOldTreeBehind) {
    replace(makeCatalogue(5, 5));
    replace(makeCatalogue(2, 1));
    // Two top-level bundles, two gateways below "private", the "countries" bundle and its one
    // gateway make 6 rows.
    EXPECT_EQ(rowCount("RLMServerBundle"), 2 + 2 + 1 + 1);
    // Three gateways with 4 technologies each give 12 rows, and with 16 IPs each they give 48.
    // Higher counts would mean rows left over from the 10 gateways stored first.
    EXPECT_EQ(rowCount("RLMTechnology"), 3 * 4);
    EXPECT_EQ(rowCount("RLMTechnologyIp"), 3 * 16);
    // One row for each distinct location (the fixture's servers share 16).
    EXPECT_EQ(rowCount("RLMLocation"), 16);
    replace(std::nullopt);
    EXPECT_TRUE(storage_->serverBundles(std::nullopt, std::nullopt).empty());
    replace(std::vector<ServerBundle>{});
    // Checks the child tables as well, because rows there would be orphans that no read through
    // the bundles ever shows.
    for (const char* table : {"RLMServerBundle", "RLMTechnology", "RLMTechnologyIp", "RLMLocation", "RLMTunnelCidr",
                              "RLMTunnelCidrAddress"}) {
        EXPECT_EQ(rowCount(table), 0) << table;
    }
}

// The replace frees the old catalogue's pages without zeroing them; the rest of the
// connection's deletes (the member's data) still zero what they free.
TEST_F(ServerCatalogueTest, ReplaceLeavesTheConnectionsSecureDeleteAsItWas) {
    // Gives the replace inside the write an old catalogue to delete.
    replace(makeCatalogue(2, 1));
    std::string before, after;
    ASSERT_TRUE(database()->write([&](DatabaseConnection* c) {
        // The setting belongs to a connection, so it is read on the very connection that does the
        // replace. The reset ends the read before the next statement runs.
        auto read = [c] {
            auto& setting = c->prepare("PRAGMA secure_delete");
            std::string value = setting.step() ? setting.text(0) : std::string();
            setting.reset();
            return value;
        };
        // Set explicitly so that the expected value does not depend on the default the SQLite
        // library was built with.
        c->exec("PRAGMA secure_delete = 1");
        before = read();
        storage_->replaceServerBundles(c, makeCatalogue(1, 1));
        after = read();
    }));
    EXPECT_EQ(before, "1");
    EXPECT_EQ(after, "1");
}

// Gateways start with 4 technologies. The one with tunnel CIDRs loses one and keeps 3, while the
// plain one keeps all 4; the list is changed in place.
TEST(ServerBundleListsTest, FilterDropsIKEv2OnlyWhereTunnelCidrsAre) {
    auto split = makeGateway(1, 1, true);
    auto plain = makeGateway(2, 1, false);
    std::vector<ServerBundle> bundles = {split, plain};
    lists::filterBundleTechnologies(bundles);
    ASSERT_EQ(bundles[0].technologies->size(), 3u);
    EXPECT_EQ(bundles[0].technologies->at(0).identifier, "openvpn_udp");
    EXPECT_EQ(bundles[1].technologies->size(), 4u);
}

// A bundle counts if at least one VPN technology has a server. The first has a server but just a
// proxy, the second has VPN technologies whose IP lists are empty or absent, and the fourth has no
// technologies. The third passes through TCP, although its UDP list is empty.
TEST(ServerBundleListsTest, OnlyVPNTechnologiesWithServersCount) {
    auto proxyOnly = ServerBundle(1, "p", std::nullopt, std::nullopt, std::nullopt,
                                  std::vector{Technology("proxy_ssl_threatblock", std::nullopt, std::vector{TechnologyIp(1)})});
    auto emptyUdp = ServerBundle(2, "e", std::nullopt, std::nullopt, std::nullopt,
                                 std::vector{Technology("openvpn_udp", std::nullopt, std::vector<TechnologyIp>{}),
                                             Technology("openvpn_tcp", std::nullopt, std::nullopt)});
    auto udpAndTcp = ServerBundle(3, "t", std::nullopt, std::nullopt, std::nullopt,
                                  std::vector{Technology("openvpn_udp", std::nullopt, std::vector<TechnologyIp>{}),
                                              Technology("openvpn_tcp", std::nullopt, std::vector{TechnologyIp(1)})});
    auto offering = lists::bundlesOfferingVPNTechnologies({proxyOnly, emptyUdp, udpAndTcp, ServerBundle(4)});
    ASSERT_EQ(offering.size(), 1u);
    EXPECT_EQ(offering[0].id, 3);
    auto nested = std::vector{ServerBundle(1, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::vector{ServerBundle(5), ServerBundle(6)}),
                              ServerBundle(2), ServerBundle(3, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                            std::nullopt, std::vector{ServerBundle(7)})};
    // Parents are replaced by their children in order: 1 gives 5 and 6, 2 has none and adds
    // nothing, 3 gives 7. The result is 5, 6, 7.
    auto flat = lists::flattenNestedServerBundles(nested);
    ASSERT_EQ(flat.size(), 3u);
    EXPECT_EQ(flat[2].id, 7);
}

} // namespace
} // namespace velmora::testing
