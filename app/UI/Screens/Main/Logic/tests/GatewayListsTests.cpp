/*
 * Checks the rules that turn catalogue entries into gateway rows. The state and image tests work
 * on plain values: a bundle and an app state go in, a row state or an image name comes out. The
 * list tests store a catalogue, pins and a preferred protocol through the fixture and then read
 * the pinned or the organization list, comparing both which gateways remain and their order.
 */
#include "UI/Screens/Main/Logic/GatewayLists.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerBundle;
using clientapi::ServerProtocol;
using Case = Gateway::State::Case;

// Code and name are the same for every bundle, so a match or mismatch in the table can come only
// from the id.
ServerBundle bundleWithId(std::optional<int64_t> id) { return ServerBundle(id, "x", "X"); }

TEST(GatewayStateTest, OnlyTheGatewayOfTheAppStateIsConnectingOrConnected) {
    const auto seven = bundleWithId(7);
    const auto eight = bundleWithId(8);
    const auto idless = bundleWithId(std::nullopt);
    struct Row {
        const char* what;
        AppState state;
        // A reference to one of the locals above, which have to outlive the table.
        const ServerBundle& bundle;
        Gateway::State expected;
    };
    // The flag in connected() is true when no protocol was chosen or the server's protocol equals
    // the chosen one. With tcp in use and ferrowave chosen it is false, as it is when a protocol
    // was chosen but the server reports none. Disconnecting counts as disconnected even for the
    // gateway concerned.
    const std::vector<Row> rows{
        {"connecting to it", AppState::connecting(seven), seven, Gateway::State::connecting()},
        {"connecting to another", AppState::connecting(eight), seven, Gateway::State::disconnected()},
        {"disconnecting from it", AppState::disconnecting(seven), seven, Gateway::State::disconnected()},
        {"disconnected from it", AppState::disconnected(seven), seven, Gateway::State::disconnected()},
        {"automatic protocol", AppState::connected(seven, "1.1.1.1", ServerProtocol::udp), seven,
         Gateway::State::connected(true)},
        {"chosen protocol", AppState::connected(seven, "1.1.1.1", ServerProtocol::udp, ServerProtocol::udp), seven,
         Gateway::State::connected(true)},
        {"fallback protocol", AppState::connected(seven, "1.1.1.1", ServerProtocol::tcp, ServerProtocol::ferrowave), seven,
         Gateway::State::connected(false)},
        {"chosen but no server protocol", AppState::connected(seven, "1.1.1.1", std::nullopt, ServerProtocol::ikev2),
         seven, Gateway::State::connected(false)},
        {"connected to another", AppState::connected(eight, "1.1.1.1", ServerProtocol::udp), seven,
         Gateway::State::disconnected()},
        {"inactive", AppState::inactive(), seven, Gateway::State::disconnected()},
        {"no network", AppState::noNetwork(), seven, Gateway::State::disconnected()},
        // Two absent ids count as equal: a gateway without an id matches a state without one.
        {"connected without a gateway, id-less row", AppState::connected(), idless, Gateway::State::connected(true)},
        {"connecting id-less gateway", AppState::connecting(idless), idless, Gateway::State::connecting()},
        {"connecting id-less gateway, row with id", AppState::connecting(idless), seven, Gateway::State::disconnected()},
        {"inactive, id-less row", AppState::inactive(), idless, Gateway::State::disconnected()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(gatewayState(row.bundle, row.state), row.expected) << row.what;
    }
}

TEST(GatewayImagesTest, FlagAndStateImages) {
    // Stands in for the image lookup and knows only the German flag. The code "xx" therefore fails
    // the lookup, while the third gateway has no code to look up; both get the same substitute
    // image.
    auto exists = [](const std::string& name) { return name == "de_flag"; };
    Gateway german(ServerBundle(1, "de", "Germany"), Gateway::State::connecting(), false);
    Gateway unknown(ServerBundle(2, "xx", "Nowhere"), Gateway::State::connected(false), false);
    Gateway idless(ServerBundle(3, std::nullopt, "No id"), Gateway::State::disconnected(), false);
    EXPECT_EQ(german.flagImage(exists), "de_flag");
    EXPECT_EQ(unknown.flagImage(exists), "ServerWithoutFlagImage");
    EXPECT_EQ(idless.flagImage(exists), "ServerWithoutFlagImage");
    EXPECT_EQ(german.stateImage(), std::optional<std::string>("ConnectingStatusImage"));
    // A fallback connection keeps the ordinary connected image; the difference shows only in the
    // warning flag below.
    EXPECT_EQ(unknown.stateImage(), std::optional<std::string>("ConnectedStatusImage"));
    EXPECT_EQ(idless.stateImage(), std::nullopt);
    EXPECT_TRUE(unknown.state.showsFallbackWarning());
    EXPECT_FALSE(german.state.showsFallbackWarning());
}

using GatewayListsTest = MainScreenTest;

// Pins name gateways by their code, so "Nameless", which has none, cannot be pinned. The pins are
// given out of order to show that the list is sorted by position, not by the order of storing.
TEST_F(GatewayListsTest, PinnedListFollowsPinOrderAndTheChosenProtocol) {
    store(catalogue({}, {gateway(10, "de", "Germany", {"ferrowave", "openvpn_udp"}),
                         gateway(11, "fr", "France", {"ikev2_ipsec"}),
                         gateway(12, "it", "Italy", {"empty:openvpn_udp", "proxy_ssl"}),
                         gateway(13, std::nullopt, "Nameless", {"ferrowave"}),
                         gateway(14, "es", "Spain", {"openvpn_tcp"}),
                         gateway(15, "pt", "Portugal", {"openvpn_tcp"})}));
    // "gone" is no longer in the catalogue; Spain and Portugal tie and keep catalogue order.
    pin({{"fr", 3}, {"de", 1}, {"gone", 0}, {"it", 2}, {"es", 5}, {"pt", 5}});

    struct Row {
        const char* what;
        std::optional<ServerProtocol> protocol;
        std::vector<std::string> expected;
    };
    // By position the pins run de 1, it 2, fr 3, es 5, pt 5. With no protocol chosen Italy still
    // drops out: its udp entry has no addresses and proxy does not count as a tunnel technology.
    // Choosing proxy brings Italy back, alone.
    const std::vector<Row> rows{
        {"automatic: any tunnel technology with addresses", std::nullopt, {"Germany", "France", "Spain", "Portugal"}},
        {"udp: Italy's udp has no addresses", ServerProtocol::udp, {"Germany"}},
        {"ikev2", ServerProtocol::ikev2, {"France"}},
        {"tcp", ServerProtocol::tcp, {"Spain", "Portugal"}},
        {"proxy: Italy offers it", ServerProtocol::proxy, {"Italy"}},
    };
    for (const auto& row : rows) {
        // Only the setting changes between rows; the list is worked out again on each call, and
        // the stored pins stay as they are.
        settings->setPreferredProtocol(row.protocol);
        EXPECT_EQ(namesOf(pinnedServerBundles(*servers)), row.expected) << row.what;
    }
}

// The first two gateways carry the split-tunnel flag. Headquarters loses IKEv2 and stays with
// ferrowave, Lab has nothing left and disappears, and Office, without the flag, keeps its IKEv2.
TEST_F(GatewayListsTest, SplitTunnelGatewaysLoseIKEv2AndNeedAnotherTechnology) {
    store(catalogue({gateway(20, "hq", "Headquarters", {"ikev2_ipsec", "ferrowave"}, true),
                     gateway(21, "lab", "Lab", {"ikev2_ipsec"}, true),
                     gateway(22, "office", "Office", {"ikev2_ipsec"})},
                    {}));
    // None of the three offers tcp, so the section would be empty if the setting applied here.
    settings->setPreferredProtocol(ServerProtocol::tcp);  // the organization list ignores it
    auto section = organizationProvider->section();
    ASSERT_TRUE(section);
    std::vector<std::string> names;
    for (const auto& g : section->gateways) names.push_back(*g.get()->serverBundle.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Headquarters", "Office"}));
    // Asserted rather than expected, because front() on an empty list is undefined.
    ASSERT_EQ(section->gateways[0]->serverBundle.technologies->size(), 1u);
    EXPECT_EQ(section->gateways[0]->serverBundle.technologies->front().identifier, "ferrowave");
}

} // namespace
} // namespace velmora::testing
