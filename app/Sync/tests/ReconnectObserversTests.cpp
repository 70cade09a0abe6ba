/*
 * Checks when two observers ask for a reconnect after a notification: one for changed custom DNS
 * servers, the other for changed service credentials. A test fills a real database, makes the
 * observer, sets the status that a fake connection helper reports, and posts the notification. The
 * outcome is read from the log text and from the connects the helper recorded. The DNS observer
 * also keeps the last list it evaluated, so the order of storing, making the observer and posting
 * decides what it sees as a change.
 */
#include "SyncTestSupport.h"

#include "LocalDatabase/Stores/LocalCustomDNSServersStorage.h"
#include "LocalDatabase/Stores/LocalServerBundlesStorage.h"
#include "Sync/CustomDNSServersObserver.h"
#include "Sync/UserServicesCredentialsObserver.h"
#include "VPN/ServersRepository.h"

namespace velmora {
namespace {

using namespace synctest;
using clientapi::ServerProtocol;
using Connects = std::vector<std::pair<int64_t, bool>>;

// Stands where the connection helper of connection control will: reports a status and
// records the reconnects asked of it.
class FakeConnectionHelper : public ConnectionHelperProtocol {
public:
    VPNStatus connectionStatus() const override { return status; }
    void connect(const clientapi::ServerBundle& bundle, bool isReconnect) override {
        // Keeps the gateway id together with the reconnect flag, as the two observers are expected
        // to pass different flags. A bundle without an id is recorded as -1, so the call still
        // shows up and cannot pass for gateway 2.
        connects.emplace_back(bundle.id.value_or(-1), isReconnect);
    }
    VPNStatus status;
    std::vector<std::pair<int64_t, bool>> connects;
};

// One organization bundle with id 1 holds one gateway with id 2. The gateway id and the Ferrowave
// host name match the defaults of the status helper below, and the host name also matches the
// custom DNS entries; change them together. Id 99, used in some cases, is deliberately not in
// here.
const char* kCatalogue =
    R"([{"id":1,"identifier":"private","name":"Org","type":"filtration","smart_access_enabled":false,"technologies":[],)"
    R"("bundles":[{"id":2,"identifier":"gw","name":"Gateway","type":"gateway","bundles":[],)"
    R"("technologies":[{"identifier":"ferrowave","hostname":"gw.example","ips":[{"id":3,"address":"10.0.0.1"}]}]}]}])";

// Builds a connected status that by default points to the stored gateway, so a case overrides just
// the part it is about. Passing nullopt for the host name, the id or the protocol gives a tunnel
// that is up but lacks that piece of information.
VPNStatus connected(std::optional<ServerProtocol> protocol, std::optional<std::string> hostname = std::string("gw.example"),
                    std::optional<int64_t> bundleId = 2) {
    return VPNStatus::connected(bundleId, std::string("10.0.0.1"), std::move(hostname), protocol, std::nullopt, std::nullopt);
}

// Everything an observer needs, over one shared database. The stores are declared first because
// the other storages are built from their database and users.
struct ObserverWorld {
    Stores stores;
    std::shared_ptr<LocalServerBundlesStorage> bundles = std::make_shared<LocalServerBundlesStorage>(stores.database);
    std::shared_ptr<LocalCustomDNSServersStorage> customDNS = std::make_shared<LocalCustomDNSServersStorage>(stores.database);
    std::shared_ptr<ServersRepository> servers =
        std::make_shared<ServersRepository>(bundles, stores.users, stores.userSettings);
    std::shared_ptr<FakeConnectionHelper> helper = std::make_shared<FakeConnectionHelper>();

    ObserverWorld() {
        stores.signIn();
        auto catalogue = clientapi::decodeJSON<std::vector<clientapi::ServerBundle>>(std::string(kCatalogue));
        // A non-fatal check is used because the fatal gtest assertions return from the function,
        // which a constructor does not allow.
        EXPECT_TRUE(catalogue);
        stores.database->write([&](DatabaseConnection* c) { bundles->replaceServerBundles(c, catalogue); });
    }
    // Just replaces the stored list. The tests post the notification separately, which leaves room
    // to set the status and take a log mark in between.
    void storeCustomDNS(const std::vector<CustomDNSServer>& list) {
        stores.database->write([&](DatabaseConnection* c) { customDNS->replaceCustomDNSServers(c, list); });
    }
    // Posts and then runs the main queue for a moment, so the observer's reaction is complete when
    // the test reads the log and the helper.
    void post(const char* name) {
        platform::NotificationCenter::defaultCenter().post(name);
        settle(std::chrono::milliseconds(50));
    }
};

// Walks through the ways an evaluation can end. A status that is not connected, a protocol other
// than Ferrowave, or a missing host name or gateway id ends it early. After that the entries for
// the current host decide, and a reconnect also needs the gateway to be found in the stored
// catalogue.
TEST(CustomDNSServersObserverTest, StatusProtocolAndEntries) {
    const std::vector<CustomDNSServer> initial = {CustomDNSServer("gw.example", "1.1.1.1"),
                                                  CustomDNSServer("other.example", "8.8.8.8")};
    struct Case {
        const char* name;
        VPNStatus status;
        std::vector<CustomDNSServer> changed;
        const char* line;  // the line that ends the evaluation
        bool reconnects;
        // Tells whether the observer's remembered list moves on to the new one. The early exits
        // leave it at the initial list; the evaluations that get past them replace it, even when
        // no reconnect follows.
        bool refreshesCache;
    };
    const char* prefix = "[CustomDNSServersObserver] ";
    const Case cases[] = {
        {"disconnected", VPNStatus::disconnected(2, std::string("10.0.0.1"), std::string("gw.example"), ServerProtocol::ferrowave),
         {CustomDNSServer("gw.example", "9.9.9.9")}, "User is not connected. Skipping.", false, false},
        {"connecting", VPNStatus::connecting(2, std::string("10.0.0.1"), std::string("gw.example"), ServerProtocol::ferrowave),
         {CustomDNSServer("gw.example", "9.9.9.9")}, "User is not connected. Skipping.", false, false},
        {"IKEv2 up", connected(ServerProtocol::ikev2), {CustomDNSServer("gw.example", "9.9.9.9")},
         "Currently used VPN protocol doesn't require any actions. Skipping.", false, false},
        {"OpenVPN up", connected(ServerProtocol::udp), {CustomDNSServer("gw.example", "9.9.9.9")},
         "Currently used VPN protocol doesn't require any actions. Skipping.", false, false},
        {"no protocol", connected(std::nullopt), {CustomDNSServer("gw.example", "9.9.9.9")},
         "Currently used VPN protocol doesn't require any actions. Skipping.", false, false},
        {"no host name", connected(ServerProtocol::ferrowave, std::nullopt), {CustomDNSServer("gw.example", "9.9.9.9")},
         "Not sufficient information. Skipping.", false, false},
        {"no gateway id", connected(ServerProtocol::ferrowave, std::string("gw.example"), std::nullopt),
         {CustomDNSServer("gw.example", "9.9.9.9")}, "Not sufficient information. Skipping.", false, false},
        {"only another gateway changed", connected(ServerProtocol::ferrowave),
         {CustomDNSServer("gw.example", "1.1.1.1"), CustomDNSServer("other.example", "9.9.9.9")},
         "Custom DNS servers for current VPN server haven't changed. Skipping.", false, true},
        {"entry changed", connected(ServerProtocol::ferrowave), {CustomDNSServer("gw.example", "9.9.9.9")},
         "Custom DNS servers for current VPN server have changed. Reconnecting.", true, true},
        {"entry removed", connected(ServerProtocol::ferrowave), {CustomDNSServer("other.example", "8.8.8.8")},
         "Custom DNS servers for current VPN server have changed. Reconnecting.", true, true},
        {"gateway no longer stored", connected(ServerProtocol::ferrowave, std::string("gw.example"), 99),
         {CustomDNSServer("gw.example", "9.9.9.9")}, "Couldn't find currently used server. Skipping.", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObserverWorld world;
        // The initial list must be stored before the observer is made, because that is the list it
        // remembers and compares with. The changed list is stored afterwards, and the log mark is
        // taken last so that the text read back belongs to this notification.
        world.storeCustomDNS(initial);
        auto observer = CustomDNSServersObserver::make(world.customDNS, world.servers, world.helper);
        world.helper->status = c.status;
        world.storeCustomDNS(c.changed);
        LogMark mark;
        world.post(NotificationName::customDNSServersDidChangeNotificationKey);
        auto log = mark.since();
        EXPECT_EQ(occurrences(log, "[CustomDNSServersObserver] Custom DNS servers have changed. Evaluating."), 1u);
        EXPECT_EQ(occurrences(log, std::string(prefix) + c.line), 1u) << log;
        // This observer passes false for the reconnect flag. The parentheses around the
        // conditional keep the commas inside the braces from being taken as separate macro
        // arguments.
        EXPECT_EQ(world.helper->connects, (c.reconnects ? Connects{{2, false}} : Connects{}));
        EXPECT_EQ(observer->currentServers(), c.refreshesCache ? c.changed : initial);
    }
}

// Here the observer is made while no custom DNS entry is stored, so the comparison is between
// nothing and one entry for the current host, and that counts as a change.
TEST(CustomDNSServersObserverTest, AnEntryThatAppearsCountsAsChanged) {
    ObserverWorld world;
    auto observer = CustomDNSServersObserver::make(world.customDNS, world.servers, world.helper);
    world.helper->status = connected(ServerProtocol::ferrowave);
    world.storeCustomDNS({CustomDNSServer("gw.example", "9.9.9.9")});
    world.post(NotificationName::customDNSServersDidChangeNotificationKey);
    EXPECT_EQ(world.helper->connects, (Connects{{2, false}}));
    // The first evaluation replaced the remembered list, so the second post finds equal entries
    // and the number of connects stays at one.
    world.post(NotificationName::customDNSServersDidChangeNotificationKey);
    EXPECT_EQ(world.helper->connects.size(), 1u) << "the same list again changes nothing";
}

// Unlike the DNS observer, this one does not look at the protocol: IKEv2, Ferrowave and OpenVPN
// tunnels are all reconnected. What can stop it is a status that is not connected, or a gateway
// that cannot be resolved because its id is missing or is not in the catalogue.
TEST(UserServicesCredentialsObserverTest, ReconnectsAnyRunningTunnel) {
    struct Case {
        const char* name;
        VPNStatus status;
        const char* line;
        bool reconnects;
    };
    const Case cases[] = {
        {"disconnected", VPNStatus::disconnected(), "User is not connected to VPN, therefore no action is needed.", false},
        {"IKEv2 up", connected(ServerProtocol::ikev2), "User is connected to VPN, therfore the reconnect will be performed.",
         true},
        {"Ferrowave up", connected(ServerProtocol::ferrowave),
         "User is connected to VPN, therfore the reconnect will be performed.", true},
        {"OpenVPN up", connected(ServerProtocol::tcp), "User is connected to VPN, therfore the reconnect will be performed.",
         true},
        {"gateway not stored", connected(ServerProtocol::tcp, std::string("gw.example"), 99),
         "User is connected to VPN but can't determine the gateway, therefore no action will be performed.", false},
        {"no gateway id", connected(ServerProtocol::tcp, std::string("gw.example"), std::nullopt),
         "User is connected to VPN but can't determine the gateway, therefore no action will be performed.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObserverWorld world;
        // The result is held in a local so that the observer outlives the post, although nothing
        // below reads it.
        auto observer = UserServicesCredentialsObserver::make(world.helper, world.servers, world.stores.userSettings);
        world.helper->status = c.status;
        LogMark mark;
        world.post(NotificationName::userServicesCredentialsDidChangeNotificationKey);
        auto log = mark.since();
        // Two lines are expected per notification: this one when the evaluation starts, and the
        // one from the case when it ends. Requiring exactly one of each also shows that a single
        // post is evaluated once.
        EXPECT_EQ(occurrences(log, "[UserServicesCredentialsObserver] User services credentials did change. Evaluating "
                                   "current connection."),
                  1u);
        EXPECT_EQ(occurrences(log, std::string("[UserServicesCredentialsObserver] ") + c.line), 1u) << log;
        // The flag is true here, where the DNS observer passes false, so swapping the two kinds of
        // request would fail the tests.
        EXPECT_EQ(world.helper->connects, (c.reconnects ? Connects{{2, true}} : Connects{}));
    }
}

} // namespace
} // namespace velmora
