// The network observation end to end over real rtnetlink, inside a network namespace the
// test makes: the root-side feeder publishes the state in the (test) dynamic store, the
// application side reads it (active interfaces) and watches the path (reachability), and
// the network-status observer posts what the application hears. Needs root.
#include "Core/NotificationNames.h"
#include "testsupport/MainQueueWait.h"
#include "VPN/ActiveInterfaceProvider.h"
#include "VPN/NWReachablity.h"
#include "VPN/NetworkStatusObserver.h"
#include "VPN/WiFiInterfaceSSIDProvider.h"
#include "VPN/tests/VPNTestSupport.h"

#include "DynamicStore/DynamicStoreFactory.h"
#include "DynamicStore/DynamicStoreNotifier.h"

#include "platform/network/NetlinkRouteWatcher.h"
#include "platform/network/NetworkStateFeeder.h"
#include "platform/concurrency/RunLoop.h"
#include "testsupport/NetnsPair.h"
#include "testsupport/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

class NetworkObservationNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::NetnsPair::isRoot()) GTEST_SKIP() << "needs root for a network namespace";
        ns = std::make_unique<testsupport::NetworkNamespace>("vobs");
        a = ns->linkName("vna");
        b = ns->linkName("vnb");
        classifier = platform::LinkClassifier({a, b});
    }

    std::optional<json> value(const std::string& key) { return store->copyValue(key); }
    bool waitFor(const std::function<bool()>& condition) { return testsupport::runMainQueueUntil(condition, 10s); }
    std::optional<NetworkStatus> lastPosted() {
        return posted.empty() ? std::nullopt : posted.back();
    }
    json order() {
        auto global = value("Setup:/Network/Global/IPv4");
        return global ? (*global)["ServiceOrder"] : json();
    }
    // A veth pair inside the namespace: the named end is a service (it is in the wired
    // list), its peer only gives it a carrier and counts as no network.
    void addLink(const std::string& name, const std::string& subnet, int metric) {
        const std::string peer = "p" + name;
        ns->ip({"link", "add", name, "type", "veth", "peer", "name", peer});
        ns->ip({"addr", "add", subnet + ".2/24", "dev", name});
        ns->ip({"link", "set", peer, "up"});
        ns->ip({"link", "set", name, "up"});
        ns->ip({"route", "add", "default", "via", subnet + ".1", "dev", name, "metric", std::to_string(metric)});
    }

    std::unique_ptr<testsupport::NetworkNamespace> ns;
    std::string a, b;
    platform::LinkClassifier classifier;
    std::shared_ptr<platform::DynamicStore> store = platform::DynamicStore::create("network-observation-test");
    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
    std::vector<std::optional<NetworkStatus>> posted;
    platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        NotificationName::networkStatusDidChangeNotificationKey,
        [this](const platform::Notification& n) { posted.push_back(networkStatus(n)); });
};

TEST_F(NetworkObservationNamespaceTest, FeederAndMonitorFollowRealLinkChanges) {
    // Root side: the feeder over one rtnetlink watcher in the namespace.
    auto feeder = std::make_shared<platform::NetworkStateFeeder>(
        store, platform::NetworkStateFeeder::Options{classifier, ns->socketFactory(), {}});
    platform::NetlinkRouteWatcher watcher(ns->socketFactory());
    watcher.start([feeder] { feeder->changed(); });
    feeder->changed();

    // Application side.
    auto factory = ns->socketFactory();
    auto reachability = NWReachablity::make(
        [this, factory](platform::QueuePtr queue) { return platform::NetworkPathMonitor::make(std::move(queue), classifier, factory); },
        log);
    auto provider = ActiveInterfaceProvider::make(
        dynamicstore::DynamicStoreNotifier::make(std::make_shared<dynamicstore::DynamicStoreFactory>("tests")), log);
    auto observer = NetworkStatusObserver::make(reachability, std::make_shared<WiFiInterfaceSSIDProvider>(provider), log);

    // Only loopback: not reachable, and an empty service order.
    ASSERT_TRUE(waitFor([&] { return posted.size() == 1 && order() == json::array(); }));
    EXPECT_EQ(posted[0], NetworkStatus::notReachable());

    addLink(a, "198.18.71", 100);
    // The feeder and the monitor each follow at their own pace: wait for both.
    ASSERT_TRUE(waitFor([&] {
        return posted.size() == 2 && order() == json::array({a}) &&
               value("State:/Network/Interface/" + a + "/Link") == json{{"Active", true}} &&
               value("State:/Network/Service/" + a + "/IPv4") == json{{"Addresses", {"198.18.71.2"}}, {"Router", "198.18.71.1"}};
    })) << order().dump();
    EXPECT_EQ(posted[1], NetworkStatus::reachable());
    EXPECT_EQ(value("Setup:/Network/Service/" + a + "/Interface"),
              (json{{"DeviceName", a}, {"Hardware", "Ethernet"}, {"UserDefinedName", a}}));
    EXPECT_FALSE(value("State:/Network/Interface/" + a + "/AirPort"));
    ASSERT_TRUE(waitFor([&] { return provider->currentState().size() == 1; }));
    EXPECT_EQ(provider->currentState()[0].interfaceName, a);

    // A second link whose default route has the lower metric comes first.
    addLink(b, "198.18.72", 50);
    ASSERT_TRUE(waitFor([&] { return order() == json::array({b, a}); })) << order().dump();
    EXPECT_TRUE(waitFor([&] {
        return value("State:/Network/Global/IPv4") == json{{"PrimaryService", b}, {"PrimaryInterface", b}, {"Router", "198.18.72.1"}};
    }));
    ASSERT_TRUE(waitFor([&] { return provider->currentState().size() == 2 && provider->currentState()[0].interfaceName == b; }));

    // Both links down: not reachable, links inactive, no routers.
    ns->ip({"link", "set", a, "down"});
    ns->ip({"link", "set", b, "down"});
    ASSERT_TRUE(waitFor([&] {
        return posted.size() == 3 && value("State:/Network/Interface/" + a + "/Link") == json{{"Active", false}} &&
               value("State:/Network/Interface/" + b + "/Link") == json{{"Active", false}};
    }));
    EXPECT_EQ(posted[2], NetworkStatus::notReachable());
    EXPECT_TRUE(waitFor([&] { return provider->currentState().empty(); }));

    // A deleted link's keys go.
    ns->ip({"link", "del", a});
    ASSERT_TRUE(waitFor([&] { return order() == json::array({b}); })) << order().dump();
    EXPECT_FALSE(value("Setup:/Network/Service/" + a + "/Interface"));
    EXPECT_FALSE(value("State:/Network/Interface/" + a + "/Link"));
    EXPECT_FALSE(value("State:/Network/Service/" + a + "/IPv4"));
    EXPECT_TRUE(value("Setup:/Network/Service/" + b + "/Interface"));

    // Idle: with nothing changing, neither the watchers' threads nor the feeder wake.
    testsupport::runMainQueueUntil([] { return false; }, 2s);
    feeder->flush();
    const auto watcherWakes = watcher.wakeCount();
    const auto monitorWakes = reachability->wakeCount();
    const auto publishes = feeder->publishCount();
    testsupport::runMainQueueUntil([] { return false; }, 10s);
    EXPECT_EQ(watcher.wakeCount(), watcherWakes);
    EXPECT_EQ(reachability->wakeCount(), monitorWakes);
    EXPECT_EQ(feeder->publishCount(), publishes);
    EXPECT_EQ(posted.size(), 3u);

    watcher.stop();
}

} // namespace
} // namespace velmora::testing
