/*
 * Checks how NetworkStateReader turns the keys of a dynamic store into a list of network services.
 * Each test fills a TableStore, by hand or through service(), runs the reader over it with read()
 * and compares what comes back. The cases cover the service order, the facts of an interface, the
 * Wi-Fi name with its fallback, and a read that throws. The store also logs the keys asked for, so
 * the last test can check the order of the reads.
 */
#include "DynamicStore/NetworkStateReader.h"

#include <gtest/gtest.h>

#include <map>

using namespace dynamicstore;
using json = nlohmann::json;

namespace {

// A store in memory; reading `failing` throws as a store that cannot be read does.
class TableStore : public DynamicStore {
public:
    std::map<std::string, json> table;
    std::string failing;
    std::vector<std::string> reads;

    std::optional<json> getValue(const DynamicStoreKey& key) override {
        // Logged before the failure check, so a read that throws is still the last entry in reads.
        reads.push_back(key.cfString);
        if (key.cfString == failing)
            throw DynamicStoreError(DynamicStoreError::Action::getValue,
                                    platform::DynamicStoreError(platform::DynamicStoreStatus::storeUnavailable, "refused"));
        auto found = table.find(key.cfString);
        if (found == table.end()) return std::nullopt;
        return found->second;
    }
    void setValue(const json& value, const DynamicStoreKey& key) override { table[key.cfString] = value; }
    void removeValue(const DynamicStoreKey& key) override { table.erase(key.cfString); }
    void setNotificationKeys(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void setDispatchQueue(platform::QueuePtr) override {}

    // Writes the keys of one service. The set-up and link keys are written on every call; the IPv4
    // and AirPort keys appear only when a router or an airport value is given, so leaving them out
    // tests a missing key. The airport value is stored as it is, which lets a test pass something
    // that is not a dictionary.
    void service(const std::string& id, const std::string& device, const std::string& hardware, bool active,
                 std::optional<std::string> router = std::nullopt, std::optional<json> airport = std::nullopt) {
        table["Setup:/Network/Service/" + id + "/Interface"] =
            json{{"DeviceName", device}, {"Hardware", hardware}, {"UserDefinedName", id + " name"}};
        table["State:/Network/Interface/" + device + "/Link"] = json{{"Active", active}};
        if (router) table["State:/Network/Service/" + id + "/IPv4"] = json{{"Router", *router}};
        if (airport) table["State:/Network/Interface/" + device + "/AirPort"] = *airport;
    }
};

std::vector<NetworkService> read(const std::shared_ptr<TableStore>& store) { return NetworkStateReader().readNetworkServices(store); }

TEST(NetworkStateReaderTest, ServiceOrderGivesTheListInOrderWithDuplicatesKept) {
    struct Case {
        const char* name;
        std::optional<json> global;
        std::vector<std::string> ids;
    };
    // One bad element spoils the whole order: with "A" and 1 in it the list is empty, although
    // service A is set up. A repeated id gives a service each time it occurs.
    const std::vector<Case> cases = {
        {"no key", std::nullopt, {}},
        {"not a dictionary", json::array({"A"}), {}},
        {"no order", json{{"Other", 1}}, {}},
        {"order of another type", json{{"ServiceOrder", "A"}}, {}},
        {"order with a number in it", json{{"ServiceOrder", {"A", 1}}}, {}},
        {"order with a duplicate", json{{"ServiceOrder", {"B", "A", "B"}}}, {"B", "A", "B"}},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<TableStore>();
        if (c.global) store->table["Setup:/Network/Global/IPv4"] = *c.global;
        store->service("A", "eth0", "Ethernet", true);
        store->service("B", "wlan0", "AirPort", true);
        std::vector<std::string> ids;
        for (const auto& s : read(store)) ids.push_back(s.uuid);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST(NetworkStateReaderTest, EachServiceReadsItsInterfaceFacts) {
    auto store = std::make_shared<TableStore>();
    // Six ids must give six services: NoDevice and Missing keep their places with an empty
    // interface, so the indexes below follow this order.
    store->table["Setup:/Network/Global/IPv4"] = json{{"ServiceOrder", {"W", "E", "NoDevice", "F", "Down", "Missing"}}};
    store->service("W", "wlan0", "AirPort", true, "192.0.2.1", json{{"SSID_STR", "Office"}});
    store->service("E", "eth0", "Ethernet", true);
    store->table["Setup:/Network/Service/NoDevice/Interface"] = json{{"Hardware", "Ethernet"}};
    store->service("F", "fw0", "FireWire", true, std::nullopt);
    store->table["State:/Network/Service/F/IPv4"] = json{{"Router", 7}};  // not text: no router
    // Written by hand because service() would add a link key and a user-defined name, and their
    // absence is what is tested.
    store->table["Setup:/Network/Service/Down/Interface"] = json{{"DeviceName", "eth1"}};
    auto services = read(store);
    // Fatal on a mismatch, since the indexes below would run past the end of a shorter list.
    ASSERT_EQ(services.size(), 6u);

    EXPECT_EQ(services[0].interface,
              (NetworkInterface{"wlan0", "W name", HardwareType::wifi, true, std::string("Office"), true}));
    EXPECT_EQ(services[1].interface, (NetworkInterface{"eth0", "E name", HardwareType::ethernet, true, std::nullopt, false}));
    EXPECT_FALSE(services[2].interface) << "a set-up without a device name gives no interface";
    ASSERT_TRUE(services[3].interface);
    EXPECT_FALSE(services[3].interface->hardwareType) << "other hardware keeps the interface without a type";
    EXPECT_FALSE(services[3].interface->hasRouterProperty);
    ASSERT_TRUE(services[4].interface);
    EXPECT_FALSE(services[4].interface->linkIsActive) << "a missing link key is inactive";
    EXPECT_FALSE(services[4].interface->displayName);
    EXPECT_FALSE(services[5].interface);
}

TEST(NetworkStateReaderTest, WiFiNameFallsBackToTheProfileID) {
    struct Case {
        json airport;
        std::optional<std::string> name;
    };
    // The ID, or its part after the dot, is read as hex pairs: 4f 66 66 69 63 65 gives "Office". A
    // lone last digit makes a byte of its own, and "+f" and "-0" count as 15 and 0, while "-1" and
    // "4g" give no name. The invalid UTF-8 byte ff becomes U+FFFD. The length 2 keeps the zero
    // byte in the expected string, and the split literal stops "A" from being taken into the hex
    // escape before it.
    const std::vector<Case> cases = {
        {json{{"SSID_STR", "Home"}, {"ProfileID", "x.4f6666696365"}}, "Home"},
        {json{{"SSID_STR", ""}, {"ProfileID", "x.4f6666696365"}}, "Office"},
        {json{{"ProfileID", "4f6666696365"}}, "Office"},
        {json{{"ProfileID", "x.4g"}}, std::nullopt},
        {json{{"ProfileID", "x."}}, std::string()},
        {json{{"ProfileID", "x.+f-0"}}, std::string("\x0f\x00", 2)},
        {json{{"ProfileID", "x.-1"}}, std::nullopt},
        {json{{"ProfileID", "x.4"}}, std::string("\x04")},
        {json{{"ProfileID", "x.ff41"}}, std::string("\xEF\xBF\xBD" "A")},
        {json{{"ProfileID", ""}}, std::nullopt},
        {json{{"ProfileID", 5}}, std::nullopt},
        {json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto store = std::make_shared<TableStore>();
        store->table["Setup:/Network/Global/IPv4"] = json{{"ServiceOrder", {"W"}}};
        store->service("W", "wlan0", "AirPort", true, std::nullopt, c.airport);
        auto services = read(store);
        ASSERT_TRUE(services.at(0).interface);
        EXPECT_EQ(services[0].interface->wifiSSID, c.name) << c.airport.dump();
    }
}

TEST(NetworkStateReaderTest, AFailingReadEndsTheWholeCall) {
    auto store = std::make_shared<TableStore>();
    store->table["Setup:/Network/Global/IPv4"] = json{{"ServiceOrder", {"A", "B", "C"}}};
    store->service("A", "eth0", "Ethernet", true);
    store->service("B", "eth1", "Ethernet", true);
    store->service("C", "eth2", "Ethernet", true);
    // By this read A and B are done and C's set-up has been found, yet the caller gets the error
    // and no partial list.
    store->failing = "State:/Network/Interface/eth2/Link";
    try {
        read(store);
        FAIL() << "no error";
    } catch (const DynamicStoreError& e) {
        EXPECT_EQ(e.failedAction, DynamicStoreError::Action::getValue);
    }
    // The reads stop at the failing one, in the order set-up, link, IPv4, Wi-Fi per service.
    EXPECT_EQ(store->reads.back(), "State:/Network/Interface/eth2/Link");
    // Entry 0 is the one read made before those of the first service; entries 1 to 4 belong to A.
    // The AirPort key is asked for even though A's hardware is Ethernet.
    EXPECT_EQ(std::vector<std::string>(store->reads.begin() + 1, store->reads.begin() + 5),
              (std::vector<std::string>{"Setup:/Network/Service/A/Interface", "State:/Network/Interface/eth0/Link",
                                        "State:/Network/Service/A/IPv4", "State:/Network/Interface/eth0/AirPort"}));
}

} // namespace
