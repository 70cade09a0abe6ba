#include "Core/AppState.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(AppState, EqualityTextAndStoredForm) {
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
