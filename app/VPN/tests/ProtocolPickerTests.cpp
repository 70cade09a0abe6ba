/*
 * Checks how a connection's protocol order is chosen and how the history behind that choice is
 * stored. VPNConnectionLog keeps, per Wi-Fi name, the protocols of recent successful connections,
 * plus the last server, in user defaults. VPNProtocolPicker turns a preferred protocol or that
 * history into a policy, cuts it to the protocols that have servers and hands out entries through
 * nextProtocol(). buildConnectPolicy() therefore has to run before nextProtocol() gives anything.
 * The tests use a real defaults file in a temporary home, so stored data can also be read back
 * through a second instance.
 */
#include "VPN/VPNError.h"
#include "VPN/VPNProtocolPicker.h"
#include "VPN/tests/VPNTestSupport.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

namespace velmora::testing {
namespace {

using clientapi::ServerProtocol;
constexpr ServerProtocol F = ServerProtocol::ferrowave;
constexpr ServerProtocol I = ServerProtocol::ikev2;
constexpr ServerProtocol U = ServerProtocol::udp;
constexpr ServerProtocol T = ServerProtocol::tcp;
using Policy = VPNProtocolPicker::Policy;

class FixedSSID final : public SSIDProviderProtocol {
public:
    std::optional<std::string> currentSSID() const override { return ssid; }
    std::optional<std::string> ssid;
};

// nullopt stands for no preference, which leaves the choice to the recorded history.
class FixedProtocol final : public VPNProtocolProvider {
public:
    std::optional<ServerProtocol> preferredProtocol() const override { return preferred; }
    std::optional<ServerProtocol> preferred;
};

// The id also forms the host name and the address: id 99 gives h99 and 10.0.0.99. Servers with
// different ids are thus easy to tell apart, and ids should stay within an address byte.
Server serverFor(ServerProtocol protocol, int64_t id = 1) {
    return Server(id, 42, "h" + std::to_string(id), "10.0.0." + std::to_string(id), std::nullopt, protocol);
}

// Protocols not named here have no key at all. An empty list under a key is a separate case, which
// tests add by hand.
ServerLists listsWith(std::initializer_list<ServerProtocol> protocols) {
    ServerLists lists;
    for (auto protocol : protocols) lists[protocol] = {serverFor(protocol)};
    return lists;
}

// A real user-defaults file in a private home, and a picker over it.
class ProtocolPickerTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared, so home must stay ahead of defaults,
    // and log and ssid ahead of picker, which takes them.
    ProtocolPickerTest()
        : defaults(std::make_shared<platform::UserDefaults>(home.path() / "defaults.json")),
          ssid(std::make_shared<FixedSSID>()),
          preferred(std::make_shared<FixedProtocol>()),
          log(std::make_shared<VPNConnectionLog>(defaults, ssid)),
          picker(preferred, log, ssid) {}

    // Writes the stored form directly, so a test can plant unknown identifiers or more than ten
    // entries, which recordSuccessfulConnection() would not leave behind. It replaces the list of
    // one network and keeps the others.
    void record(const std::string& network, const std::vector<std::string>& identifiers) {
        auto stored = defaults->dictionary(VPNConnectionLog::ssidLogKey).value_or(nlohmann::json::object());
        stored[network] = identifiers;
        defaults->setObject(VPNConnectionLog::ssidLogKey, stored);
    }

    // Reads the file back as another process would.
    std::shared_ptr<platform::UserDefaults> reopened() {
        // The values have to be in the file before the second instance loads it.
        defaults->synchronize();
        return std::make_shared<platform::UserDefaults>(home.path() / "defaults.json");
    }

    testsupport::TempHome home;
    VPNLogCapture capture;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<FixedSSID> ssid;
    std::shared_ptr<FixedProtocol> preferred;
    std::shared_ptr<VPNConnectionLog> log;
    VPNProtocolPicker picker;
};

// A preferred protocol wins outright. Otherwise ferrowave in the record counts at any length,
// while other histories need enough entries: three are too few and five suffice. Without usable
// history the policy is F, F, I, U, T.
TEST_F(ProtocolPickerTest, PolicyTable) {
    struct Case {
        const char* name;
        std::optional<ServerProtocol> preferred;
        std::optional<std::string> ssid;
        std::optional<std::vector<std::string>> record;  // recorded for "net"
        Policy expected;
    };
    const std::vector<Case> cases = {
        {"preferred", U, "net", std::vector<std::string>{"ferrowave"}, {U}},
        {"noNetworkName", std::nullopt, std::nullopt, std::vector<std::string>{"ferrowave"}, {F, F, I, U, T}},
        {"unrecordedNetwork", std::nullopt, "other", std::vector<std::string>{"ferrowave"}, {F, F, I, U, T}},
        {"emptyLog", std::nullopt, "net", std::nullopt, {F, F, I, U, T}},
        {"ferrowaveBeforeSize", std::nullopt, "net", std::vector<std::string>{"openvpn_udp", "ferrowave"},
         {F, F, F, F, F, I, I, U, T}},
        {"shortRecord", std::nullopt, "net", std::vector<std::string>{"ikev2_ipsec", "openvpn_udp", "openvpn_tcp"},
         {F, F, I, U, T}},
        {"ikev2", std::nullopt, "net",
         std::vector<std::string>{"openvpn_udp", "openvpn_udp", "ikev2_ipsec", "openvpn_udp", "openvpn_tcp"},
         {I, I, I, I, I, F, F, U, T}},
        {"onlyUdp", std::nullopt, "net", std::vector<std::string>(5, "openvpn_udp"), {U, U, U, U, T, F, I}},
        {"onlyTcp", std::nullopt, "net", std::vector<std::string>(5, "openvpn_tcp"), {T, T, T, T, U, F, I}},
        {"mixedOpenVPN", std::nullopt, "net",
         std::vector<std::string>{"openvpn_tcp", "openvpn_tcp", "openvpn_udp", "openvpn_udp", "openvpn_udp"},
         {U, T, U, T, F, I}},
        {"namesAreCaseSensitive", std::nullopt, "NET", std::vector<std::string>(5, "openvpn_tcp"), {F, F, I, U, T}},
        {"emptyAfterUnknownIdentifiers", std::nullopt, "net", std::vector<std::string>{"bogus"}, {F, F, I, U, T}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults file is shared by all cases, so the previous record must go first, or
        // "emptyLog" would see an old one.
        defaults->remove(VPNConnectionLog::ssidLogKey);
        if (c.record) record("net", *c.record);
        EXPECT_EQ(VPNProtocolPicker::makeConnectPolicy(c.preferred, *log, c.ssid), c.expected);
    }
}

TEST_F(ProtocolPickerTest, PolicyIsCutToAvailableListsKeepingRepeats) {
    ssid->ssid = "net";
    // Nothing is recorded for "net" yet, so the default F, F, I, U, T is cut to I, U, T. Such a
    // cut policy does not count as automatic, while the one built further down with all four
    // protocols does.
    picker.buildConnectPolicy(listsWith({I, U, T}));
    EXPECT_EQ(picker.connectPolicy, (Policy{I, U, T}));
    EXPECT_FALSE(picker.isAutomaticPolicy());

    record("net", {"ferrowave"});
    ServerLists lists = listsWith({F, I, U});
    lists[T] = {};
    picker.buildConnectPolicy(lists);
    EXPECT_EQ(picker.connectPolicy, (Policy{F, F, F, F, F, I, I, U}));

    picker.buildConnectPolicy(listsWith({F, I, U, T}));
    EXPECT_TRUE(picker.isAutomaticPolicy());
    std::vector<ServerProtocol> walked;
    // Twelve draws from nine entries: after T the walk does not run out but yields F, F, F, like
    // the first three entries.
    for (int i = 0; i < 12; ++i) walked.push_back(*picker.nextProtocol());
    EXPECT_EQ(walked, (Policy{F, F, F, F, F, I, I, U, T, F, F, F}));
    picker.buildConnectPolicy(listsWith({F, I, U, T}));
    EXPECT_EQ(picker.connectCount, 0) << "a new sequence starts from the first entry";
}

TEST_F(ProtocolPickerTest, PreferredProtocolFallsBackToAutomaticWithoutItsServers) {
    preferred->preferred = U;
    picker.buildConnectPolicy(listsWith({F, I, U, T}));
    EXPECT_EQ(picker.connectPolicy, Policy{U});
    EXPECT_FALSE(picker.isAutomaticPolicy());

    // U is first missing and then present with an empty list. Both fall back to the default order
    // without U, that is F, F, I, T.
    auto lists = listsWith({F, I, T});
    picker.buildConnectPolicy(lists);
    EXPECT_EQ(picker.connectPolicy, (Policy{F, F, I, T}));
    lists[U] = {};
    picker.buildConnectPolicy(lists);
    EXPECT_EQ(picker.connectPolicy, (Policy{F, F, I, T}));
}

TEST_F(ProtocolPickerTest, NoServersThrows) {
    // buildConnectPolicy() has to throw for a missing map, an empty map and a map whose lists are
    // all empty. ADD_FAILURE is reached only when it returns normally.
    auto expectNoServers = [&](const std::optional<ServerLists>& lists) {
        try {
            picker.buildConnectPolicy(lists);
            ADD_FAILURE() << "no error";
        } catch (const VPNErrorException& e) {
            EXPECT_EQ(e.error(), VPNError::noAvailableServers);
        }
    };
    expectNoServers(std::nullopt);
    expectNoServers(ServerLists{});
    expectNoServers(ServerLists{{F, {}}, {U, {}}});
    EXPECT_TRUE(picker.connectPolicy.empty());
    // With an empty policy nextProtocol() returns nullopt, so callers must check before they
    // dereference it.
    EXPECT_EQ(picker.nextProtocol(), std::nullopt);
}

TEST_F(ProtocolPickerTest, RecordingKeepsTenEntriesAndTheLastServer) {
    ssid->ssid = "net";
    // Ten UDP entries fill the log; the TCP one is the eleventh and pushes out the oldest, leaving
    // nine UDP and then TCP.
    for (int i = 0; i < 10; ++i) log->recordSuccessfulConnection(serverFor(U, i));
    log->recordSuccessfulConnection(serverFor(T, 99));
    auto stored = reopened()->dictionary(VPNConnectionLog::ssidLogKey);
    ASSERT_TRUE(stored);
    std::vector<std::string> expected(9, "openvpn_udp");
    expected.push_back("openvpn_tcp");
    EXPECT_EQ((*stored)["net"], nlohmann::json(expected));
    EXPECT_EQ(log->lastServer(), serverFor(T, 99));

    // Twelve planted entries exceed the limit. Recording one more must trim the list to its last
    // ten, nine T and the new F, rather than drop a single entry.
    record("net", std::vector<std::string>(12, "openvpn_tcp"));
    log->recordSuccessfulConnection(serverFor(F));
    auto list = log->ssidLog()["net"];
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.back(), F);
    EXPECT_EQ(list.front(), T);
}

TEST_F(ProtocolPickerTest, RecordingWithoutANetworkNameChangesNothing) {
    // Without a network name the call is ignored as a whole, so the last server stays at id 5 as
    // well.
    log->setLastServer(serverFor(I, 5));
    log->recordSuccessfulConnection(serverFor(U, 6));
    EXPECT_FALSE(defaults->contains(VPNConnectionLog::ssidLogKey));
    EXPECT_EQ(log->lastServer(), serverFor(I, 5));
    ssid->ssid = "net";
    log->recordSuccessfulConnection(std::nullopt);
    EXPECT_FALSE(defaults->contains(VPNConnectionLog::ssidLogKey));
}

TEST_F(ProtocolPickerTest, LastServerIsJSONDataAndNoneIsNull) {
    EXPECT_EQ(log->lastServer(), std::nullopt);
    Server located(3, 42, "h", "10.0.0.3", clientapi::Location(1.5, 2.5), F, "key", "100.64.0.2",
                   std::vector<std::string>{"10.0.0.0/8"});
    log->setLastServer(located);
    // A second log over the reopened file shows that the server was really written, not just held
    // in memory.
    auto again = VPNConnectionLog(reopened(), ssid).lastServer();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, located);
    // Compared separately, so the check does not depend on server equality covering the location.
    EXPECT_EQ(again->location, located.location);

    // Clearing keeps the key and stores the JSON text null, which reads back as no server.
    log->setLastServer(std::nullopt);
    auto data = reopened()->data(VPNConnectionLog::lastServerKey);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "null");
    EXPECT_EQ(log->lastServer(), std::nullopt);

    // Valid JSON that lacks the other server fields, and below it a value that is not data at all:
    // both read as no server instead of throwing.
    const std::string junk = R"({"id":1})";
    defaults->set(VPNConnectionLog::lastServerKey, platform::Data(junk.begin(), junk.end()));
    EXPECT_EQ(log->lastServer(), std::nullopt);
    defaults->set(VPNConnectionLog::lastServerKey, std::string("not data"));
    EXPECT_EQ(log->lastServer(), std::nullopt);
}

TEST_F(ProtocolPickerTest, StoredLogOfAnotherShapeReadsEmpty) {
    // One entry of the wrong shape, the plain string under "b", empties the whole log, including
    // the well-formed "a".
    defaults->setObject(VPNConnectionLog::ssidLogKey, nlohmann::json::parse(R"({"a":["ferrowave"],"b":"openvpn_udp"})"));
    EXPECT_TRUE(log->ssidLog().empty());
    defaults->setObject(VPNConnectionLog::ssidLogKey, nlohmann::json::parse(R"(["ferrowave"])"));
    EXPECT_TRUE(log->ssidLog().empty());
    // Unknown identifiers inside a proper list are milder: "x" is skipped and T kept, and "b"
    // remains as a network with an empty list.
    defaults->setObject(VPNConnectionLog::ssidLogKey, nlohmann::json::parse(R"({"a":["x","openvpn_tcp"],"b":["y"]})"));
    auto read = log->ssidLog();
    EXPECT_EQ(read["a"], Policy{T});
    EXPECT_TRUE(read.count("b"));
    EXPECT_TRUE(read["b"].empty());
}

// A missing version or one below 2 discards the connection history and stores version 2; newer
// data is left alone.
TEST_F(ProtocolPickerTest, MigrationByVersion) {
    struct Case {
        std::optional<int64_t> version;
        bool discards;
    };
    for (const auto& c : {Case{std::nullopt, true}, Case{0, true}, Case{1, true}, Case{2, false}, Case{3, false}}) {
        SCOPED_TRACE(c.version ? std::to_string(*c.version) : "missing");
        // A fresh capture for each case, so the exact comparison of log lines does not see those
        // of earlier cases.
        VPNLogCapture lines;
        defaults->remove(VPNConnectionLog::ssidLogVersionKey);
        if (c.version) defaults->set(VPNConnectionLog::ssidLogVersionKey, *c.version);
        record("net", {"ferrowave"});
        log->setLastServer(serverFor(U));
        log->migrateIfNeeded();
        EXPECT_EQ(defaults->contains(VPNConnectionLog::ssidLogKey), !c.discards);
        EXPECT_EQ(log->lastServer(), serverFor(U)) << "the last server survives";
        // Version 3 must stay 3: migration does not lower a newer version to 2.
        EXPECT_EQ(defaults->integer(VPNConnectionLog::ssidLogVersionKey), c.discards ? 2 : *c.version);
        std::vector<std::string> expected = {"[VPNConnectionLog] Will perform log migration if needed."};
        expected.push_back(c.discards ? "[VPNConnectionLog] Successfully migrated log to v2."
                                      : "[VPNConnectionLog] Log version is already up to date. Skipping migration.");
        EXPECT_EQ(lines.logger->texts("info"), expected);
    }
}

} // namespace
} // namespace velmora::testing
