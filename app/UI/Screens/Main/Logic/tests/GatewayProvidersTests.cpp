/*
 * Checks the organization, pinned and shared providers together with the actions on their rows. A
 * test sets the app state, pins or protocol, asks a provider for its section, and calls a row's
 * onSelect, onPin or onReorder as a click or drag would. The callbacks reach the handler through
 * the delegate, and their effect is read from the recorded connection requests, the stored pins
 * and the posted notifications.
 */
#include "Core/NotificationNames.h"
#include "UI/Screens/Main/Logic/GatewayLists.h"
#include "UI/Screens/Main/Logic/tests/MainScreenTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerProtocol;

// Gives the providers the handler, as the main screen's data provider does.
class HandlerDelegate final : public GatewaysDataProviderDelegate {
public:
    explicit HandlerDelegate(std::shared_ptr<MainViewActionsHandler> handler) : handler_(std::move(handler)) {}
    std::shared_ptr<MainViewActionsHandler> actionsHandler() const override { return handler_; }

private:
    std::shared_ptr<MainViewActionsHandler> handler_;
};

class GatewayProvidersTest : public MainScreenTest {
protected:
    void SetUp() override {
        MainScreenTest::SetUp();
        delegate = std::make_shared<HandlerDelegate>(handler);
        // The providers have different types, and a braced list in a range-for needs one common
        // type, hence the casts to the base pointer.
        for (auto* provider : {static_cast<GatewaysDataProvider*>(organizationProvider.get()),
                               static_cast<GatewaysDataProvider*>(pinnedProvider.get()),
                               static_cast<GatewaysDataProvider*>(sharedProvider.get())}) {
            // The fixture holds the delegate for the whole test, since the providers do not keep
            // it alive: once it is reset, the actions stop working.
            provider->setDelegate(delegate);
        }
        store(catalogue({gateway(20, "hq", "Headquarters", {"ferrowave"})},
                        {gateway(10, "de", "Germany", {"ferrowave", "openvpn_udp"}),
                         gateway(11, "fr", "France", {"ikev2_ipsec"})}));
    }
    // Asks for the section anew on each call, so the row carries the pins and state of that
    // moment. The shared section has to exist; a name that is not in it gives null.
    std::shared_ptr<Gateway> shared(const std::string& name) {
        auto section = sharedProvider->section();
        for (auto& g : section->gateways) {
            if (g->serverBundle.name == name) return g;
        }
        return nullptr;
    }
    std::shared_ptr<HandlerDelegate> delegate;
};

TEST_F(GatewayProvidersTest, SectionsCarryStatesPinsAndTheEnabledFlag) {
    EXPECT_FALSE(pinnedProvider->section()) << "nothing pinned: no section, so no header either";
    // Germany is connected over tcp although udp was chosen, so its row below is expected as
    // connected(false), the fallback case.
    appState->set(AppState::connected(servers->serverBundle(10), "1.1.1.1", ServerProtocol::tcp, ServerProtocol::udp));
    pin({{"de", 0}});

    auto sharedSection = sharedProvider->section();
    ASSERT_TRUE(sharedSection);
    EXPECT_TRUE(sharedSection->isEnabled);
    ASSERT_EQ(sharedSection->gateways.size(), 2u);
    // The catalogue stores Germany first, so the shared section does not simply follow catalogue
    // order.
    EXPECT_EQ(*sharedSection->gateways[0]->serverBundle.name, "France");
    EXPECT_FALSE(sharedSection->gateways[0]->isPinned);
    EXPECT_TRUE(sharedSection->gateways[1]->isPinned);
    EXPECT_EQ(sharedSection->gateways[1]->state, Gateway::State::connected(false));
    EXPECT_TRUE(sharedSection->gateways[1]->onPin);
    // The callbacks differ by section: shared rows can be pinned but not moved, pinned rows can be
    // moved, and organization rows cannot be pinned. An empty function marks an action that is not
    // offered.
    EXPECT_FALSE(sharedSection->gateways[1]->onReorder);

    auto pinnedSection = pinnedProvider->section();
    ASSERT_TRUE(pinnedSection);
    ASSERT_EQ(pinnedSection->gateways.size(), 1u);
    EXPECT_TRUE(pinnedSection->gateways[0]->onReorder);

    auto organization = organizationProvider->section();
    ASSERT_TRUE(organization);
    EXPECT_FALSE(organization->gateways[0]->onPin);

    // Without a usable connection the sections are still returned with their rows, only marked as
    // disabled.
    for (auto state : {AppState::inactive(), AppState::noNetwork()}) {
        appState->set(state);
        EXPECT_FALSE(sharedProvider->section()->isEnabled);
        EXPECT_FALSE(organizationProvider->section()->isEnabled);
    }
}

TEST_F(GatewayProvidersTest, SelectConnectsOrDisconnectsAndIsIgnoredOffline) {
    // Both rows are fetched once and then used under every state in the table, so onSelect has to
    // judge by the state at the time of the click, not by the one the row was built with.
    auto germany = shared("Germany");
    auto france = shared("France");
    struct Row {
        const char* what;
        AppState state;
        VPNStatus status;  // of Germany
        std::vector<std::string> expected;
    };
    // The connection's status decides between connect and disconnect, but the app state comes
    // first: in the inactive row Germany's status is connected and the click still requests
    // nothing. A gateway that is disconnecting is connected again.
    const std::vector<Row> rows{
        {"connected: disconnect", AppState::connected(germany->serverBundle),
         VPNStatus::connected(10, "1.1.1.1", std::nullopt, ServerProtocol::udp, std::nullopt, std::nullopt),
         {"disconnect"}},
        {"connecting: disconnect", AppState::connecting(germany->serverBundle),
         VPNStatus::connecting(10, "1.1.1.1", std::nullopt, ServerProtocol::udp), {"disconnect"}},
        {"disconnecting: connect again", AppState::disconnecting(germany->serverBundle),
         VPNStatus::disconnecting(10, "1.1.1.1", std::nullopt, ServerProtocol::udp), {"connect Germany"}},
        {"disconnected: connect", AppState::disconnected(), VPNStatus::disconnected(), {"connect Germany"}},
        {"inactive: nothing", AppState::inactive(),
         VPNStatus::connected(10, "1.1.1.1", std::nullopt, ServerProtocol::udp, std::nullopt, std::nullopt), {}},
        {"no network: nothing", AppState::noNetwork(), VPNStatus::disconnected(), {}},
    };
    for (const auto& row : rows) {
        connection->requests.clear();
        appState->set(row.state);
        connection->activeId = 10;
        connection->activeStatus = row.status;
        germany->onSelect(germany->serverBundle);
        EXPECT_EQ(connection->requests, row.expected) << row.what;
    }
    // Another gateway while Germany is connected: a connect to the clicked one.
    connection->requests.clear();
    appState->set(AppState::connected(germany->serverBundle));
    connection->activeStatus =
        VPNStatus::connected(10, "1.1.1.1", std::nullopt, ServerProtocol::udp, std::nullopt, std::nullopt);
    // France is not the active gateway, so the click sends a single connect request, with no
    // disconnect before it.
    france->onSelect(france->serverBundle);
    EXPECT_EQ(connection->requests, std::vector<std::string>{"connect France"});
}

TEST_F(GatewayProvidersTest, PinningUnpinningAndMovingSaveAndAnnounce) {
    // Created before the first change, so that it records all four.
    NotificationRecorder recorder;
    shared("France")->onPin(shared("France")->serverBundle);
    shared("Germany")->onPin(shared("Germany")->serverBundle);
    EXPECT_EQ(namesOf(pinnedServerBundles(*servers)), (std::vector<std::string>{"France", "Germany"}));
    auto pinned = pinnedProvider->section()->gateways;
    // Moves the row at index 0 to index 1. New pins go to the end, so France stood first and now
    // follows Germany.
    pinned[0]->onReorder(pinned[0]->serverBundle.identifier, 0, 1);
    EXPECT_EQ(namesOf(pinnedServerBundles(*servers)), (std::vector<std::string>{"Germany", "France"}));
    // The earlier rows still have the old order, where index 0 is France; without reading them
    // again the next line would unpin the wrong gateway.
    pinned = pinnedProvider->section()->gateways;
    pinned[0]->onPin(pinned[0]->serverBundle);  // unpin from the pinned section
    EXPECT_EQ(namesOf(pinnedServerBundles(*servers)), std::vector<std::string>{"France"});
    EXPECT_FALSE(shared("Germany")->isPinned);

    auto names = recorder.names();
    // Two pins, one move and one unpin, each announced once.
    EXPECT_EQ(std::count(names.begin(), names.end(), NotificationName::pinnedServerBundlesDidChangeKey), 4);
}

TEST_F(GatewayProvidersTest, AGatewayHiddenByTheProtocolFilterIsUnpinnedFromTheSharedSection) {
    pin({{"fr", 0}});
    settings->setPreferredProtocol(ServerProtocol::udp);  // France offers only IKEv2
    // The only pin is filtered out by the protocol, so the whole section goes, though the pin
    // itself stays stored.
    EXPECT_FALSE(pinnedProvider->section());
    auto france = shared("France");
    EXPECT_FALSE(france->isPinned) << "the pin button shows off";
    // The click goes by the stored list, not by isPinned. Going by the flag would try to pin
    // France again, and the user could not remove the hidden pin from here.
    france->onPin(france->serverBundle);
    EXPECT_TRUE(settings->pinnedServerBundles().empty()) << "the stored pin list still held it, so the click unpins";
}

TEST_F(GatewayProvidersTest, ActionsDoNothingOnceTheDelegateIsGone) {
    auto germany = shared("Germany");
    // The row was fetched before this and outlives the delegate. The fixture still has the
    // handler, so what stops the actions is that they look it up through the delegate at the time
    // of the click.
    delegate.reset();
    germany->onSelect(germany->serverBundle);
    germany->onPin(germany->serverBundle);
    EXPECT_TRUE(connection->requests.empty());
    EXPECT_TRUE(settings->pinnedServerBundles().empty());
}

} // namespace
} // namespace velmora::testing
