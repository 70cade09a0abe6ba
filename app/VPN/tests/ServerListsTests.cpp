#include "API/ModelDecoding.h"
#include "LocalDatabase/tests/CatalogueFixture.h"
#include "Models/ServerBundleQueries.h"
#include "VPN/ServerDistance.h"
#include "VPN/ServerPicker.h"
#include "VPN/ServersListBuilder.h"
#include "VPN/ServersRotator.h"
#include "VPN/VPNError.h"
#include "VPN/tests/VPNTestSupport.h"

#include "platform/base/GeoDistance.h"

#include "testsupport/LocalService.h"

#include <gtest/gtest.h>

#include <numbers>
#include <set>

namespace velmora::testing {
namespace {

using clientapi::Location;
using clientapi::ServerBundle;
using clientapi::ServerProtocol;
using clientapi::Technology;
using clientapi::TechnologyIp;

// A point on the zero meridian this many kilometres north of the equator: along one
// meridian the distance is exact, so no rounding moves a point across a bucket edge.
Location kmNorth(double kilometres) {
    return Location(kilometres * 1000.0 / platform::GeoDistance::earthRadius * 180.0 / std::numbers::pi, 0.0);
}

const UserLocation kUser(0.0, 0.0, "Nowhere", "XX");

TechnologyIp ip(int64_t id, std::optional<Location> location) {
    return TechnologyIp(id, "10.0.0." + std::to_string(id), 4, std::move(location));
}

ServerBundle gateway(std::optional<int64_t> id, std::vector<Technology> technologies,
                     std::optional<std::string> identifier = std::nullopt) {
    if (!identifier && id) identifier = "gw-" + std::to_string(*id);
    return ServerBundle(id, identifier, "G", "gateway", std::nullopt, std::move(technologies), std::nullopt);
}

std::vector<int64_t> ids(const std::vector<Server>& servers) {
    std::vector<int64_t> result;
    for (const auto& s : servers) result.push_back(s.id);
    return result;
}

Server server(int64_t id, std::optional<Location> location = std::nullopt) {
    return Server(id, 1, std::nullopt, "10.0.0." + std::to_string(id), std::move(location), ServerProtocol::udp);
}

TEST(ServersListBuilderTest, BucketsOfAHundredKilometres) {
    ServersListBuilder builder(std::make_shared<SeededRandomSource>(1));
    std::vector<Server> servers = {server(4, kmNorth(250)), server(1, kmNorth(0)), server(5),
                                   server(3, kmNorth(100.001)), server(2, kmNorth(99.9))};
    auto groups = builder.groupsByDistance(servers, kUser);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].distance, 0);
    EXPECT_EQ(ids(groups[0].servers), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(groups[1].distance, 100);
    EXPECT_EQ(ids(groups[1].servers), std::vector<int64_t>{3});
    EXPECT_EQ(groups[2].distance, 200);
    EXPECT_EQ(ids(groups[2].servers), std::vector<int64_t>{4});
    EXPECT_TRUE(builder.groupsByDistance(servers, UserLocation(std::nullopt, 0.0, std::nullopt, std::nullopt)).empty());
}

TEST(ServersListBuilderTest, NearestBucketFirstShuffledInside) {
    auto bundle = gateway(7, {Technology("openvpn_udp", std::nullopt,
                                         std::vector{ip(4, kmNorth(250)), ip(1, kmNorth(0)), ip(5, std::nullopt),
                                                     ip(3, kmNorth(100.001)), ip(2, kmNorth(99.9))}),
                              Technology("ferrowave", std::nullopt, std::vector{ip(9, std::nullopt)})});
    std::set<std::vector<int64_t>> orders;
    for (uint64_t seed = 0; seed < 40; ++seed) {
        ServersListBuilder builder(std::make_shared<SeededRandomSource>(seed));
        auto lists = builder.buildServerLists(bundle, kUser);
        ASSERT_TRUE(lists);
        ASSERT_EQ(lists->size(), 2u);
        EXPECT_TRUE(lists->at(ServerProtocol::ferrowave).empty()) << "a server without coordinates is in no list";
        auto order = ids(lists->at(ServerProtocol::udp));
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(std::set<int64_t>(order.begin(), order.begin() + 2), (std::set<int64_t>{1, 2}));
        EXPECT_EQ(order[2], 3);
        EXPECT_EQ(order[3], 4);
        orders.insert(order);
    }
    EXPECT_EQ(orders.size(), 2u) << "both orders of the nearest bucket occur";

    auto unplaced = ServersListBuilder(std::make_shared<SeededRandomSource>(3))
                        .buildServerLists(bundle, UserLocation(std::nullopt, std::nullopt, "X", "XX"));
    ASSERT_TRUE(unplaced);
    EXPECT_TRUE(unplaced->at(ServerProtocol::udp).empty());
    EXPECT_TRUE(unplaced->at(ServerProtocol::ferrowave).empty());
}

// The gateways the lists are built from in practice, with the member's location as the
// service reports it: every technology keeps every server, nearest bucket first. (A member
// location without coordinates, as the stand-in service once answered, left every list empty
// and every connect failed with noAvailableServers.)
TEST(ServersListBuilderTest, AKnownLocationKeepsEveryServerOfEachGatewayShape) {
    // The lab gateway as velmora-local's stand-in service lists it: one server per technology.
    testsupport::LocalService::Options options;
    options.publicAddress = "198.18.96.1";
    options.gateways = {{"openvpn_udp", "198.18.96.1", "lab.demo.velmora.test", "", ""},
                        {"openvpn_tcp", "198.18.96.1", "lab.demo.velmora.test", "", ""},
                        {"ikev2_ipsec", "198.18.96.1", "198.18.96.1", "", ""},
                        {"ferrowave", "198.18.96.1", "lab.demo.velmora.test", "c2VydmVyLWtleQ==", "10.6.12.2"}};
    testsupport::LocalService service(options);
    auto listed = nlohmann::json::parse(service.serverBundles());
    ServerBundle lab(listed.at(0).at("bundles").at(0));

    auto catalogue = makeCatalogue(1, 1);
    struct Shape {
        const char* name;
        ServerBundle gateway;
    };
    const Shape shapes[] = {
        {"the lab gateway", lab},
        {"an organization's gateway", catalogue[0].bundles->at(0)},
        {"a shared gateway by country", catalogue[1].bundles->at(0).bundles->at(0)},
        {"a gateway limited to tunnel networks", makeGateway(1002, 4, true)},
        {"a gateway of one server per technology", makeGateway(1003, 1)},
    };
    struct Place {
        const char* name;
        UserLocation location;
    };
    const Place places[] = {
        {"the stand-in's address insights", modeldecoding::userLocation(nlohmann::json::parse(service.insights()))},
        {"the stand-in's open-connection location",
         modeldecoding::userLocation(nlohmann::json::parse(testsupport::LocalService::memberLocation()))},
        {"at a server", UserLocation(52.0, 13.0, "Germany", "DE")},
        {"across the world", UserLocation(-33.87, 151.21, "Australia", "AU")},
    };

    for (const auto& shape : shapes) {
        auto byProtocol = serversByProtocol(shape.gateway);
        ASSERT_TRUE(byProtocol && !byProtocol->empty()) << shape.name;
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(shape.name) + ", member at " + place.name);
            ASSERT_TRUE(place.location.latitude && place.location.longitude);
            auto lists = ServersListBuilder(std::make_shared<SeededRandomSource>(5)).buildServerLists(shape.gateway, place.location);
            ASSERT_TRUE(lists);
            ASSERT_EQ(lists->size(), byProtocol->size());
            for (const auto& [protocol, servers] : *byProtocol) {
                SCOPED_TRACE(clientapi::rawValue(protocol));
                const auto& list = lists->at(protocol);
                auto got = ids(list);
                auto all = ids(servers);
                EXPECT_EQ(std::multiset<int64_t>(got.begin(), got.end()), std::multiset<int64_t>(all.begin(), all.end()));
                for (size_t i = 1; i < list.size(); ++i) {
                    EXPECT_LE(distanceBucket(*distanceBetween(place.location, list[i - 1].location)),
                              distanceBucket(*distanceBetween(place.location, list[i].location)));
                }
            }
        }
    }
}

TEST(ServersListBuilderTest, WithoutALocationEveryServerIsShuffled) {
    auto bundle = gateway(7, {Technology("openvpn_udp", std::nullopt,
                                         std::vector{ip(1, kmNorth(0)), ip(2, std::nullopt), ip(3, kmNorth(500))}),
                              Technology("ikev2_ipsec", std::nullopt, std::vector{ip(4, std::nullopt)})});
    std::set<std::vector<int64_t>> orders;
    for (uint64_t seed = 0; seed < 60; ++seed) {
        auto lists = ServersListBuilder(std::make_shared<SeededRandomSource>(seed)).buildServerLists(bundle, std::nullopt);
        ASSERT_TRUE(lists);
        ASSERT_EQ(lists->size(), 2u);
        EXPECT_EQ(ids(lists->at(ServerProtocol::ikev2)), std::vector<int64_t>{4});
        auto order = ids(lists->at(ServerProtocol::udp));
        EXPECT_EQ(std::set<int64_t>(order.begin(), order.end()), (std::set<int64_t>{1, 2, 3}));
        orders.insert(order);
    }
    EXPECT_EQ(orders.size(), 6u) << "every permutation occurs";
    EXPECT_FALSE(ServersListBuilder().buildServerLists(gateway(1, {Technology("proxy_ssl", std::nullopt, std::vector{ip(1, {})})}),
                                                       std::nullopt));
}

TEST(ServersListBuilderTest, AnyOfPicksTheGatewayWithTheNearestFirstServer) {
    auto at = [](int64_t id, double km) {
        return gateway(id, {Technology("openvpn_udp", std::nullopt, std::vector{ip(id * 10, kmNorth(km))}),
                            Technology("ferrowave", std::nullopt, std::vector{ip(id * 10 + 1, kmNorth(km + 5000))})});
    };
    ServersListBuilder builder(std::make_shared<SeededRandomSource>(5));
    EXPECT_FALSE(builder.buildServerListsForAnyOf({}, kUser));

    auto near = builder.buildServerListsForAnyOf({at(1, 900), at(2, 300), at(3, 600)}, kUser);
    ASSERT_TRUE(near);
    EXPECT_EQ(near->first, 2);

    auto tie = builder.buildServerListsForAnyOf({at(1, 900), at(4, 300), at(2, 300)}, kUser);
    EXPECT_EQ(tie->first, 4) << "a tie goes to the earlier gateway of the input";

    auto anonymous = at(5, 10);
    anonymous.id.reset();
    EXPECT_EQ(builder.buildServerListsForAnyOf({anonymous, at(6, 2000)}, kUser)->first, 6);

    // A repeated id keeps its first place and its last lists.
    auto repeated = builder.buildServerListsForAnyOf({at(7, 300), at(8, 300), at(7, 250)}, kUser);
    EXPECT_EQ(repeated->first, 7);
    EXPECT_EQ(ids(repeated->second->at(ServerProtocol::udp)), std::vector<int64_t>{70});

    auto noServers = gateway(9, {});
    auto single = builder.buildServerListsForAnyOf({noServers}, kUser);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->first, 9);
    EXPECT_FALSE(single->second);
    EXPECT_FALSE(builder.buildServerListsForAnyOf({noServers, gateway(10, {})}, kUser));

    std::set<std::optional<int64_t>> chosen;
    for (uint64_t seed = 0; seed < 30; ++seed) {
        auto any = ServersListBuilder(std::make_shared<SeededRandomSource>(seed)).buildServerListsForAnyOf({anonymous, at(6, 2000)}, std::nullopt);
        ASSERT_TRUE(any);
        chosen.insert(any->first);
    }
    EXPECT_EQ(chosen, (std::set<std::optional<int64_t>>{std::nullopt, 6})) << "without a location either may be chosen";
}

TEST(ServersRotatorTest, CountersPerTechnology) {
    ServersRotator rotator;
    std::vector<Server> two = {server(1), server(2)};
    std::vector<Server> three = {server(11), server(12), server(13)};
    std::vector<int64_t> handed;
    for (int i = 0; i < 4; ++i) handed.push_back(rotator.nextServer(two, ServerProtocol::udp).id);
    EXPECT_EQ(handed, (std::vector<int64_t>{1, 2, 1, 2}));
    EXPECT_EQ(rotator.nextServer(three, ServerProtocol::tcp).id, 11) << "technologies count apart";

    rotator.resetCounters();
    EXPECT_EQ(rotator.nextServer(two, ServerProtocol::udp).id, 1);

    rotator.connectCounts[ServerProtocol::ferrowave] = 5;
    EXPECT_EQ(rotator.nextServer(three, ServerProtocol::ferrowave).id, 11);
    EXPECT_EQ(rotator.nextServer(three, ServerProtocol::ferrowave).id, 12);

    auto before = rotator.connectCounts;
    try {
        rotator.nextServer({}, ServerProtocol::ikev2);
        ADD_FAILURE() << "no error";
    } catch (const VPNErrorException& e) {
        EXPECT_EQ(e.error(), VPNError::noAvailableServers);
    }
    EXPECT_EQ(rotator.connectCounts, before);
    EXPECT_EQ(rotator.nextServer(two, ServerProtocol::proxy).id, 1) << "a technology without a counter starts at 0";
}

TEST(ServerPickerTest, PicksIKEv2AddressesOfTheNearestBucket) {
    auto onlyOthers = gateway(1, {Technology("openvpn_udp", std::nullopt, std::vector{ip(1, kmNorth(1))}),
                                  Technology("ferrowave", std::nullopt, std::vector{ip(2, kmNorth(1))})});
    ServerPicker picker(std::make_shared<SeededRandomSource>(2));
    EXPECT_FALSE(picker.pickServer(onlyOthers, kUser));
    EXPECT_FALSE(picker.pickServer(gateway(1, {}), kUser));

    auto mixed = gateway(2, {Technology("ikev2_ipsec", std::nullopt, std::vector{ip(10, kmNorth(350)), ip(11, kmNorth(20))}),
                             Technology("openvpn_udp", std::nullopt, std::vector{ip(12, kmNorth(0))}),
                             Technology("ikev2_ipsec", std::nullopt, std::vector{ip(13, kmNorth(80)), ip(14, std::nullopt)})});
    std::set<int64_t> picked, unlocated;
    for (uint64_t seed = 0; seed < 40; ++seed) {
        ServerPicker seeded(std::make_shared<SeededRandomSource>(seed));
        picked.insert(*seeded.pickServer(mixed, kUser)->id);
        unlocated.insert(*seeded.pickServer(mixed, std::nullopt)->id);
    }
    EXPECT_EQ(picked, (std::set<int64_t>{11, 13}));
    EXPECT_EQ(unlocated, (std::set<int64_t>{10, 11, 13, 14}));

    auto placeless = gateway(3, {Technology("ikev2_ipsec", std::nullopt, std::vector{ip(20, std::nullopt), ip(21, std::nullopt)})});
    EXPECT_TRUE(picker.pickServer(placeless, kUser)) << "without any distance every candidate stays";
}

TEST(ServerPickerTest, PicksAGatewayOfTheNearestBucket) {
    auto at = [](int64_t id, double km) {
        return gateway(id, {Technology("ikev2_ipsec", std::nullopt, std::vector{ip(id, kmNorth(km))})});
    };
    auto others = [](int64_t id) {
        return gateway(id, {Technology("openvpn_udp", std::nullopt, std::vector{ip(id, kmNorth(1))})});
    };
    ServerPicker picker(std::make_shared<SeededRandomSource>(4));
    EXPECT_FALSE(picker.pickBundle({}, kUser));
    EXPECT_FALSE(picker.pickBundle({others(1), others(2)}, kUser));
    EXPECT_EQ(picker.pickBundle({others(1)}, kUser)->id, 1) << "a single gateway is taken as it is";

    std::set<int64_t> chosen;
    for (uint64_t seed = 0; seed < 40; ++seed) {
        ServerPicker seeded(std::make_shared<SeededRandomSource>(seed));
        chosen.insert(*seeded.pickBundle({at(1, 20), at(2, 300), at(3, 80)}, kUser)->id);
    }
    EXPECT_EQ(chosen, (std::set<int64_t>{1, 3}));

    // Gateways are told apart by identifier: the later of two with one identifier replaces
    // the earlier's address, and the first gateway of the input with it is returned.
    auto first = gateway(5, {Technology("ikev2_ipsec", std::nullopt, std::vector{ip(5, kmNorth(900))})}, "same");
    auto second = gateway(6, {Technology("ikev2_ipsec", std::nullopt, std::vector{ip(6, kmNorth(10))})}, "same");
    EXPECT_EQ(picker.pickBundle({first, at(7, 500), second}, kUser)->id, 5);
}

} // namespace
} // namespace velmora::testing
