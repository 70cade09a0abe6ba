#include "VPN/AppState.h"

#include <gtest/gtest.h>

#include <map>

using namespace velmora;
using clientapi::ServerBundle;
using clientapi::ServerProtocol;

namespace {

ServerBundle gateway(int64_t id, std::string identifier, std::optional<bool> smartAccess = std::nullopt) {
    return ServerBundle(id, std::move(identifier), "Gateway", "private", smartAccess);
}

class MapBundles final : public BundlesStorageProtocol {
public:
    std::optional<ServerBundle> serverBundle(int64_t id) override {
        auto it = bundles.find(id);
        if (it == bundles.end()) return std::nullopt;
        return it->second;
    }
    std::map<int64_t, ServerBundle> bundles;
};

TEST(AppStateTest, EqualityTakesEveryValueOfTheCase) {
    const auto full = AppState::connected(gateway(1, "gw"), "10.0.0.1", ServerProtocol::udp, ServerProtocol::tcp,
                                          "1.2.3.4", "172.16.0.2");
    struct Case {
        AppState other;
        bool equal;
    };
    const std::vector<Case> cases = {
        {AppState::connected(gateway(1, "gw"), "10.0.0.1", ServerProtocol::udp, ServerProtocol::tcp, "1.2.3.4",
                             "172.16.0.2"),
         true},
        {AppState::connected(gateway(1, "gw"), "10.0.0.1", ServerProtocol::udp, ServerProtocol::tcp, "5.6.7.8",
                             "172.16.0.2"),
         false},
        {AppState::connected(gateway(1, "gw"), "10.0.0.1", ServerProtocol::udp, std::nullopt, "1.2.3.4", "172.16.0.2"),
         false},
        {AppState::connected(gateway(1, "gw"), "10.0.0.1", ServerProtocol::udp, ServerProtocol::tcp, "1.2.3.4",
                             std::nullopt),
         false},
        {AppState::connected(gateway(1, "gw2"), "10.0.0.1", ServerProtocol::udp, ServerProtocol::tcp, "1.2.3.4",
                             "172.16.0.2"),
         false},
        {AppState::connecting(gateway(1, "gw"), "10.0.0.1", ServerProtocol::udp), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(full == cases[i].other, cases[i].equal) << i;

    EXPECT_NE(AppState::disconnected(gateway(1, "a")), AppState::disconnected(gateway(1, "b")));
    EXPECT_EQ(AppState::disconnected(), AppState::disconnected());
    EXPECT_EQ(AppState::inactive(), AppState::inactive());
    EXPECT_EQ(AppState::noNetwork(), AppState::noNetwork());
    EXPECT_NE(AppState::inactive(), AppState::noNetwork());
}

TEST(AppStateTest, StatusDescriptions) {
    const std::vector<std::pair<AppState, std::string>> cases = {
        {AppState::disconnecting(gateway(1, "gw")), "Disconnecting"},
        {AppState::disconnected(gateway(1, "gw")), "Disconnected from gw"},
        {AppState::disconnected(), "Disconnected  "},
        {AppState::disconnected(ServerBundle(1)), "Disconnected  "},
        {AppState::connecting(gateway(1, "gw")), "Connecting to gw"},
        {AppState::connecting(), "Connecting to "},
        {AppState::connected(gateway(1, "gw")), "Connected to gw"},
        {AppState::connected(), "Connected to "},
        {AppState::inactive(), "Account is inactive"},
        {AppState::noNetwork(), "No internet connection"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(state.statusDescription(), text);
}

TEST(AppStateTest, FromVPNStatus) {
    const auto gw = gateway(42, "gw");
    const std::vector<std::pair<VPNStatus, AppState>> cases = {
        {VPNStatus::connected(42, "10.0.0.1", "host", ServerProtocol::udp, "1.2.3.4", "172.16.0.2"),
         AppState::connected(gw, "10.0.0.1", ServerProtocol::udp, ServerProtocol::tcp, "1.2.3.4", "172.16.0.2")},
        {VPNStatus::connecting(42, "10.0.0.1", "host", ServerProtocol::ikev2),
         AppState::connecting(gw, "10.0.0.1", ServerProtocol::ikev2)},
        {VPNStatus::disconnected(42, "10.0.0.1", "host", ServerProtocol::ikev2),
         AppState::disconnected(gw, "10.0.0.1", ServerProtocol::ikev2)},
        {VPNStatus::disconnecting(42, "10.0.0.1", "host", ServerProtocol::ferrowave),
         AppState::disconnecting(gw, "10.0.0.1", ServerProtocol::ferrowave)},
        {VPNStatus::invalid(), AppState::disconnected()},
    };
    for (const auto& [status, expected] : cases)
        EXPECT_EQ(AppState(status, gw, ServerProtocol::tcp), expected) << status.description();
}

TEST(AppStateTest, LastAppStateDictionaryBothWays) {
    MapBundles bundles;
    bundles.bundles.emplace(7, gateway(7, "seven"));
    bundles.bundles.emplace(8, gateway(8, "eight"));
    MapBundles empty;

    EXPECT_EQ(AppState::connected(gateway(42, "gw")).lastAppStateDictionary(), nlohmann::json({{"connected", 42}}));
    EXPECT_EQ(AppState::connecting().lastAppStateDictionary(), nlohmann::json({{"connecting", "NaN"}}));
    EXPECT_EQ(AppState::disconnected(ServerBundle()).lastAppStateDictionary(),
              nlohmann::json({{"disconnected", "NaN"}}));
    EXPECT_EQ(AppState::disconnecting(gateway(3, "x")).lastAppStateDictionary(),
              nlohmann::json({{"disconnecting", 3}}));
    EXPECT_EQ(AppState::inactive().lastAppStateDictionary(), nlohmann::json({{"inactive", "NaN"}}));
    EXPECT_EQ(AppState::noNetwork().lastAppStateDictionary(), nlohmann::json({{"no_network", "NaN"}}));

    struct Case {
        nlohmann::json dictionary;
        BundlesStorageProtocol* storage;
        std::optional<AppState> expected;
    };
    const std::vector<Case> cases = {
        {{{"connected", 42}}, &empty, AppState::connected()},
        {{{"connected", 7}}, &bundles, AppState::connected(gateway(7, "seven"))},
        {{{"connecting", 8}}, &bundles, AppState::connecting(gateway(8, "eight"))},
        {{{"disconnected", 8}}, &bundles, AppState::disconnected(gateway(8, "eight"))},
        {{{"disconnecting", 7}}, &bundles, AppState::disconnecting()},
        {{{"no_network", 7}}, &bundles, AppState::noNetwork()},
        {{{"whatever", 7}}, &bundles, AppState::inactive()},
        {{{"no_network", "NaN"}}, &bundles, std::nullopt},
        {{{"connected", "NaN"}}, &bundles, std::nullopt},
        {{{"connected", 7.5}}, &bundles, std::nullopt},
        {nlohmann::json::object(), &bundles, std::nullopt},
    };
    for (const auto& c : cases) {
        auto state = AppState::fromLastAppStateDictionary(c.dictionary, *c.storage);
        ASSERT_EQ(state.has_value(), c.expected.has_value()) << c.dictionary.dump();
        if (state) {
            EXPECT_EQ(*state, *c.expected) << c.dictionary.dump();
        }
    }
}

TEST(AppStateTest, UserServiceActivity) {
    const auto now = platform::WallTime(std::chrono::seconds(1'700'000'000));
    using clientapi::UserService;
    const std::vector<std::pair<UserService, bool>> cases = {
        {UserService(1, std::nullopt, std::nullopt), true},
        {UserService(1, now - std::chrono::hours(1), true), true},
        {UserService(1, std::nullopt, false), false},
        {UserService(1, now, false), false},
        {UserService(1, now + std::chrono::seconds(1), false), true},
        {UserService(1, now - std::chrono::seconds(1), false), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(isActive(cases[i].first, now), cases[i].second) << i;
}

TEST(AppStateTest, SmartAccess) {
    auto setting = [](std::optional<std::string> id, std::optional<std::string> value) {
        return OrganizationSetting(std::move(id), std::nullopt, std::nullopt, std::nullopt, std::move(value));
    };
    const std::vector<std::pair<std::vector<OrganizationSetting>, bool>> cases = {
        {{setting("smart_access", "YES")}, true},
        {{setting("smart_access", "true")}, true},
        {{setting("smart_access", "1")}, true},
        {{setting("smart_access", "no")}, false},
        {{setting("smart_access", std::nullopt)}, false},
        {{}, false},
        {{setting("other", "YES")}, false},
        {{setting("smart_access", "no"), setting("smart_access", "YES")}, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(isSmartAccessEnabled(cases[i].first), cases[i].second) << i;

    const std::vector<OrganizationSetting> on = {setting("smart_access", "YES")};
    EXPECT_TRUE(AppState::connected(gateway(1, "gw", true)).isSmartAccessConnection(on));
    EXPECT_FALSE(AppState::connected(gateway(1, "gw", false)).isSmartAccessConnection(on));
    EXPECT_FALSE(AppState::connected(gateway(1, "gw")).isSmartAccessConnection(on));
    EXPECT_FALSE(AppState::connected().isSmartAccessConnection(on));
    EXPECT_FALSE(AppState::connecting(gateway(1, "gw", true)).isSmartAccessConnection(on));
    EXPECT_FALSE(AppState::connected(gateway(1, "gw", true)).isSmartAccessConnection({}));
}

TEST(AppStateTest, EqualityTextAndStoredForm) {
    clientapi::ServerBundle gw(42, "gw-1");
    EXPECT_NE(AppState::connected(gw, "192.0.2.1", std::nullopt, std::nullopt, "198.51.100.1"),
              AppState::connected(gw, "192.0.2.1", std::nullopt, std::nullopt, "198.51.100.2"));
    EXPECT_NE(AppState::disconnected(gw), AppState::disconnected(clientapi::ServerBundle(42, "gw-2")));
    EXPECT_EQ(AppState::inactive(), AppState::inactive());
    EXPECT_NE(AppState::inactive(), AppState::noNetwork());

    const std::vector<std::tuple<AppState, std::string, nlohmann::json>> cases = {
        {AppState::disconnected(), "Disconnected  ", {{"disconnected", "NaN"}}},
        {AppState::disconnected(gw), "Disconnected from gw-1", {{"disconnected", 42}}},
        {AppState::disconnecting(gw), "Disconnecting", {{"disconnecting", 42}}},
        {AppState::connecting(), "Connecting to ", {{"connecting", "NaN"}}},
        {AppState::connected(gw), "Connected to gw-1", {{"connected", 42}}},
        {AppState::inactive(), "Account is inactive", {{"inactive", "NaN"}}},
        {AppState::noNetwork(), "No internet connection", {{"no_network", "NaN"}}},
    };
    for (const auto& [state, text, stored] : cases) {
        EXPECT_EQ(state.statusDescription(), text);
        EXPECT_EQ(state.lastAppStateDictionary(), stored) << text;
    }
}

} // namespace
