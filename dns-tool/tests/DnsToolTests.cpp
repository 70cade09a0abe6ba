// The DNS tool as openvpn runs it: a real process with a controlled argument list and
// environment, against a real store in the test's home. Each step checks that the tool
// stays silent, ends with status 0, and leaves exactly the expected store behind.
#include "ToolRun.h"

#include <OpenVPNHelperDNSManagerSDK/ForeignOptionParser.h>
#include <platform/network/DynamicStore.h>
#include <testsupport/TempHome.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using json = nlohmann::json;
using Store = std::map<std::string, json>;
using Env = std::vector<std::pair<std::string, std::string>>;

// Used in two places: as part of the path of the tool's own store entries, and as the MetaData key
// that marks a DNS dictionary as the tunnel's.
const std::string I = "com.quillon.macos.crewvane.ovpnDnsManager";
const std::string kIPv4 = "State:/Network/Global/IPv4";
const std::string kGlobal = "State:/Network/Global/DNS";
// The record names the service whose entries a set changed, so that a later restore finds the same
// one. The three backups lie below it.
const std::string kRecord = "State:/Network/" + I;
const std::string kStateBackup = kRecord + "/InterfaceDNSBackup";
const std::string kSetupBackup = kRecord + "/InterfaceManualDNSBackup";
const std::string kGlobalBackup = kRecord + "/GlobalDNSBackup";

std::string stateKey(const std::string& service) { return "State:/Network/Service/" + service + "/DNS"; }
std::string setupKey(const std::string& service) { return "Setup:/Network/Service/" + service + "/DNS"; }

// The whole dictionary a set writes. It has no search domains or domain name, so comparing for
// equality also proves that the tool replaces a dictionary instead of merging its servers into the
// old one.
json tunnel(std::vector<std::string> servers) {
    return {{"ServerAddresses", servers}, {"MetaData", {{I, true}}}};
}
json record(const std::string& service) { return {{"MetaData", {{"PrimaryServiceId", service}}}}; }

// Dictionaries as another agent would have written them, with domains the tunnel's lack.
const json G0 = {{"ServerAddresses", {"192.168.1.1"}}, {"SearchDomains", {"home.arpa"}}, {"DomainName", "home.arpa"}};
// G0, ST0 and SU0 differ from each other on purpose: after a restore the content of an entry shows
// which backup it came from.
const json ST0 = {{"ServerAddresses", {"192.168.1.1", "192.168.1.2"}}, {"DomainName", "lan"}};
const json SU0 = {{"ServerAddresses", {"9.9.9.9"}}};
const json PRIMARY = {{"PrimaryService", "S1"}, {"PrimaryInterface", "eth0"}};

// Each test gets a new home and a store object of its own; the tool, a separate process, reaches
// the same data through VELMORA_HOME. home is declared before store, so it is made first and goes
// last.
class DnsToolTest : public testing::Test {
protected:
    testsupport::TempHome home;
    std::shared_ptr<platform::DynamicStore> store = platform::DynamicStore::create("tests");

    // Adds or overwrites the given keys and leaves the others alone, so a test can also call it
    // halfway through to change one entry.
    void seed(const Store& values) {
        for (const auto& [key, value] : values) store->setValue(key, value);
    }

    // Runs the tool once and waits for its result. The environment is taken by value, so adding
    // VELMORA_HOME does not change the caller's table. A failed check here does not stop the test;
    // the store comparison that follows still runs.
    void tool(const std::vector<std::string>& arguments, Env environment = {}) {
        environment.emplace_back("VELMORA_HOME", home.path().string());
        auto run = ToolRun::run(arguments, environment);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.output, "");
    }

    // The tests compare the whole store, so a backup or record left behind fails them as surely as
    // a wrong value does.
    Store all() { return store->copyAll(); }
};

// Reads NAME=value lines. The split is at the first equals sign, so a value may hold more of them;
// a line without one is skipped. A file that cannot be opened gives an empty environment and no
// error here, which shows up later as missing servers.
Env readEnvFile(const std::string& name) {
    Env environment;
    std::ifstream in(std::string(DNS_TOOL_TEST_DATA) + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
        auto equals = line.find('=');
        if (equals != std::string::npos) environment.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    }
    return environment;
}

// ---- Command line and environment ---------------------------------------------------

struct CommandCase {
    const char* name;
    std::vector<std::string> arguments;
    Env environment;
    std::vector<std::string> servers; // empty: the store stays untouched
};

// GoogleTest finds this function by the argument's type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// The words openvpn appends to the script's command line. They include addresses, which the tool
// must not take for DNS servers.
const std::vector<std::string> kOpenVPNTail{"utun4", "1500", "1553", "10.8.0.6", "10.8.0.5", "init"};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail = kOpenVPNTail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// "10.0.0.1,10.0.0.2,…" with n addresses, and the first n of them as a list.
std::vector<std::string> firstNumbered(int n) {
    std::vector<std::string> servers;
    for (int i = 1; i <= n; ++i) servers.push_back("10.0.0." + std::to_string(i));
    return servers;
}
std::string numbered(int n) {
    std::string list;
    for (const auto& server : firstNumbered(n)) list += (list.empty() ? "" : ",") + server;
    return list;
}
// The list's size before each insertion gives the number, so the names run from foreign_option_1
// without a gap.
Env numberedOptions(int n) {
    Env environment;
    for (const auto& server : firstNumbered(n)) {
        environment.emplace_back("foreign_option_" + std::to_string(environment.size() + 1), "dhcp-option DNS " + server);
    }
    return environment;
}

// Cases with a bad "dns=" argument pass this too: as they expect an untouched store, they show
// that the tool does not fall back to the environment once an argument has been given a value. The
// pushed domain never appears in the result.
const Env kPushed = {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"}, {"foreign_option_2", "dhcp-option DOMAIN corp"}};

class DnsToolCommandTest : public DnsToolTest, public testing::WithParamInterface<CommandCase> {};

// The store starts empty, without a primary service or a global entry. A set can therefore write
// the global entry only, with no record and no backup beside it.
TEST_P(DnsToolCommandTest, WritesTheServersItFinds) {
    const auto& c = GetParam();
    tool(c.arguments, c.environment);
    Store expected;
    if (!c.servers.empty()) expected[kGlobal] = tunnel(c.servers);
    EXPECT_EQ(all(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DnsToolCommandTest,
    testing::Values(
        CommandCase{"NoArgument", {}, kPushed, {}},
        CommandCase{"WordInOtherCase", {"Set", "dns=10.8.0.1"}, kPushed, {}},
        CommandCase{"UnknownWord", {"up", "dns=10.8.0.1"}, kPushed, {}},
        CommandCase{"DnsArgumentWithOpenVPNTail", with({"set", "dns=10.8.0.1,10.8.0.2"}), kPushed, {"10.8.0.1", "10.8.0.2"}},
        CommandCase{"TrailingCommaDropped", {"set", "dns=10.8.0.1,", "utun4"}, {}, {"10.8.0.1"}},
        CommandCase{"LastDnsArgumentEmptyReadsEnvironment", {"set", "dns=10.8.0.1", "dns="},
                    {{"foreign_option_1", "dhcp-option DNS 10.8.0.53"}}, {"10.8.0.53"}},
        CommandCase{"EnvironmentWhenNoDnsArgument", with({"set"}), kPushed, {"10.8.0.1"}},
        // Every value of a "dns=" argument is taken whole: a longer text is not cut down to
        // the address it starts with, and IPv6 is accepted as the OpenVPN helper accepts it.
        CommandCase{"IPv6Argument", {"set", "dns=fd00::53"}, {}, {"fd00::53"}},
        CommandCase{"IPv4AndIPv6Mixed", {"set", "dns=10.0.0.1,fd00::53,::ffff:10.0.0.2"}, {},
                    {"10.0.0.1", "fd00::53", "::ffff:10.0.0.2"}},
        CommandCase{"FiveGroupsAreNoAddress", {"set", "dns=1.2.3.4.5"}, kPushed, {}},
        CommandCase{"FiveGroupsDroppedOthersKept", {"set", "dns=1.2.3.4.5,10.0.0.2"}, {}, {"10.0.0.2"}},
        CommandCase{"TextAfterAddressMakesItNoAddress", {"set", "dns=10.0.0.1;x"}, {}, {}},
        CommandCase{"BlankAfterAddressMakesItNoAddress", {"set", "dns=10.0.0.1 "}, {}, {}},
        CommandCase{"ScopedIPv6IsNoAddress", {"set", "dns=fe80::1%eth0,fd00::1:53x"}, {}, {}},
        CommandCase{"LeadingZeroIsNoAddress", {"set", "dns=010.0.0.1"}, {}, {}},
        CommandCase{"EmptyPiecesDropped", {"set", "dns=,10.0.0.1,,10.0.0.2,"}, {}, {"10.0.0.1", "10.0.0.2"}},
        CommandCase{"DnsMustStartTheArgument", {"set", "--opt=dns=10.0.0.9"}, kPushed, {"10.8.0.1"}},
        CommandCase{"DnsWordInOtherCase", {"set", "DNS=10.0.0.9"}, kPushed, {"10.8.0.1"}},
        CommandCase{"AtMostSixteenServers", {"set", "dns=" + numbered(20)}, {}, firstNumbered(16)},
        CommandCase{"AtMostSixteenValidServers", {"set", "dns=1.2.3.4.5," + numbered(17)}, {}, firstNumbered(16)},
        CommandCase{"AtMostSixteenServersFromEnvironment", {"set"}, numberedOptions(40), firstNumbered(16)},
        CommandCase{"EnvironmentWithGapInNumbers", {"set"}, {{"foreign_option_7", "dhcp-option DNS 10.8.0.7"}}, {"10.8.0.7"}},
        CommandCase{"EnvironmentDns6DoesNotQualify", {"set"}, {{"foreign_option_1", "dhcp-option DNS6 fd00::53"}}, {}},
        CommandCase{"EnvironmentIPv6Server", {"set"}, {{"foreign_option_1", "dhcp-option DNS fd00::53"}}, {"fd00::53"}},
        CommandCase{"NameOutsideForeignOptionsIgnored", {"set"}, {{"my_option_1", "dhcp-option DNS 10.8.0.1"}}, {}},
        // Only addresses are written: the tool runs as root on what the server pushed.
        CommandCase{"OutOfRangeAddressDropped", {"set", "dns=999.1.1.1,10.0.0.1"}, {}, {"10.0.0.1"}},
        CommandCase{"OnlyInvalidAddressesWriteNothing", {"set", "dns=999.1.1.1,1.2.3"}, kPushed, {}},
        CommandCase{"EnvironmentTextAfterServerDropped", {"set"},
                    {{"foreign_option_1", "dhcp-option DNS 10.8.0.1; rm -rf /"},
                     {"foreign_option_2", "dhcp-option DNS 10.8.0.2"}},
                    {"10.8.0.2"}},
        CommandCase{"EnvironmentHostNameDropped", {"set"}, {{"foreign_option_1", "dhcp-option DNS ns.corp.example"}}, {}},
        CommandCase{"RealOpenVPNUpEnvironment", {"set", "tun0", "1500", "0", "10.231.8.2", "255.255.255.0", "init"},
                    readEnvFile("openvpn-up.env"), {"10.231.8.53"}}),
    [](const testing::TestParamInfo<CommandCase>& param) { return std::string(param.param.name); });

// ---- Set, backup and restore -------------------------------------------------------

// No IPv4 default route, so no primary service: the global entry is still backed up, and
// the restore gives it back instead of leaving the tunnel's servers in place for good.
TEST_F(DnsToolTest, SetWithoutPrimaryServiceBacksUpGlobalDnsForTheRestore) {
    // Four ways to have no primary service: no entry at all, a dictionary without the key, a value
    // that is not a string, and an entry that is not a dictionary.
    for (const json& ipv4 : {json(), json{{"Router", "10.0.0.1"}}, json{{"PrimaryService", 5}}, json("S1")}) {
        SCOPED_TRACE(ipv4.dump());
        // seed() does not remove anything, so what the round before left is cleared first.
        store->removeValue(kGlobal);
        store->removeValue(kIPv4);
        Store seeded{{kGlobal, G0}};
        if (!ipv4.is_null()) seeded[kIPv4] = ipv4;
        seed(seeded);

        tool({"set", "dns=10.8.0.1"});
        // No record is expected, because there is no service to name in it.
        Store expected = seeded;
        expected[kGlobal] = tunnel({"10.8.0.1"});
        expected[kGlobalBackup] = G0;
        EXPECT_EQ(all(), expected);

        tool({"restore"});
        // The restore also removes the backup it has used, so the store equals the seeded one
        // exactly.
        EXPECT_EQ(all(), seeded);
    }
}

// The complete case: the global entry and both entries of the service exist, so each has a backup
// of its own and returns to its own content. The other restore tests take away one or more of
// these.
TEST_F(DnsToolTest, SetAndRestoreGiveBackEveryDictionary) {
    const Store original{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), ST0}, {setupKey("S1"), SU0}};
    seed(original);

    tool(with({"set", "dns=10.8.0.1,10.8.0.2"}));
    const json T = tunnel({"10.8.0.1", "10.8.0.2"});
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {setupKey("S1"), T},
                            {kRecord, record("S1")}, {kStateBackup, ST0}, {kSetupBackup, SU0}, {kGlobalBackup, G0}}));

    tool(with({"restore"}));
    // Equality with the original also proves that the record and the three backups are gone.
    EXPECT_EQ(all(), original);
}

TEST_F(DnsToolTest, ServiceWithoutSetupEntryGetsGlobalBackupOnRestore) {
    seed({{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), ST0}});

    tool({"set", "dns=10.8.0.1"});
    const json T = tunnel({"10.8.0.1"});
    // There was no Setup entry, so there is no Setup backup, yet the set still creates the entry
    // with the tunnel's servers.
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {setupKey("S1"), T},
                            {kRecord, record("S1")}, {kStateBackup, ST0}, {kGlobalBackup, G0}}));

    tool({"restore"});
    // Without a Setup backup the global one is written to both entries of the service. The State
    // entry thus ends as G0 and not as ST0, although ST0 had been backed up.
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), G0}, {setupKey("S1"), G0}}));
}

// The opposite gap: the State entry did not exist before the set. As a Setup backup exists, the
// global one is not used for the service, and the State entry the set created stays with the
// tunnel's servers.
TEST_F(DnsToolTest, RestoreWithSetupBackupButNoStateBackupKeepsTunnelState) {
    seed({{kIPv4, PRIMARY}, {kGlobal, G0}, {setupKey("S1"), SU0}});

    tool({"set", "dns=10.8.0.1"});
    const json T = tunnel({"10.8.0.1"});
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {setupKey("S1"), T},
                            {kRecord, record("S1")}, {kSetupBackup, SU0}, {kGlobalBackup, G0}}));

    tool({"restore"});
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), T}, {setupKey("S1"), SU0}}));
}

// The service's two entries do not depend on the global backup when both have their own. The
// global entry did not exist before, and the restore does not remove it.
TEST_F(DnsToolTest, RestoreWithoutGlobalBackupKeepsTunnelGlobalDns) {
    seed({{kIPv4, PRIMARY}, {stateKey("S1"), ST0}, {setupKey("S1"), SU0}});

    tool({"set", "dns=10.8.0.1"});
    const json T = tunnel({"10.8.0.1"});
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {setupKey("S1"), T},
                            {kRecord, record("S1")}, {kStateBackup, ST0}, {kSetupBackup, SU0}}));

    tool({"restore"});
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), ST0}, {setupKey("S1"), SU0}}));
}

TEST_F(DnsToolTest, RestoreWithNeitherSetupNorGlobalBackupTakesTheTunnelOutOfTheService) {
    seed({{kIPv4, PRIMARY}, {stateKey("S1"), ST0}});

    tool({"set", "dns=10.8.0.1"});
    const json T = tunnel({"10.8.0.1"});
    // Only the State entry existed before the set, so it is the only one with a backup.
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {setupKey("S1"), T},
                            {kRecord, record("S1")}, {kStateBackup, ST0}}));

    // The State entry gets its backup; the Setup entry the set created goes; the global
    // entry, with nothing to restore it from, keeps the tunnel's settings.
    tool({"restore"});
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), ST0}}));
}

TEST_F(DnsToolTest, RestoreUsesTheServiceOfTheRecordNotTheCurrentPrimary) {
    const Store original{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), ST0}, {setupKey("S1"), SU0}};
    seed(original);
    tool({"set", "dns=10.8.0.1"});
    // The primary service changes while the tunnel is up. The restore must still repair S1, where
    // the set wrote, and must create nothing for S2.
    store->setValue(kIPv4, {{"PrimaryService", "S2"}});

    tool({"restore"});
    Store expected = original;
    expected[kIPv4] = {{"PrimaryService", "S2"}};
    EXPECT_EQ(all(), expected);
}

TEST_F(DnsToolTest, SecondSetKeepsTheFirstBackups) {
    const Store original{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), ST0}};
    seed(original);
    tool({"set", "dns=10.8.0.1"});

    // openvpn was killed without running the down script and a new tunnel comes up,
    // possibly while another service has become primary.
    store->setValue(kIPv4, {{"PrimaryService", "S2"}});
    tool({"set", "dns=10.9.0.1"});
    const json T2 = tunnel({"10.9.0.1"});
    // The second set follows the record and writes to S1 again, though S2 is primary now. The
    // backups still hold ST0 and G0: had they been taken anew, they would hold the first tunnel's
    // servers and the originals would be lost.
    EXPECT_EQ(all(), (Store{{kIPv4, {{"PrimaryService", "S2"}}}, {kGlobal, T2}, {stateKey("S1"), T2},
                            {setupKey("S1"), T2}, {kRecord, record("S1")}, {kStateBackup, ST0}, {kGlobalBackup, G0}}));

    tool({"restore"});
    EXPECT_EQ(all(), (Store{{kIPv4, {{"PrimaryService", "S2"}}}, {kGlobal, G0}, {stateKey("S1"), G0}, {setupKey("S1"), G0}}));
}

TEST_F(DnsToolTest, TunnelSettingsAreNeverTakenAsBackup) {
    // A set while no service was primary backed up the global entry; a later set with a
    // primary service (openvpn restarted without its down script) must keep that backup
    // and not take the tunnel's own global entry for the original.
    seed({{kGlobal, G0}});
    tool({"set", "dns=10.8.0.1"});
    seed({{kIPv4, PRIMARY}});
    tool({"set", "dns=10.8.0.2"});
    const json T = tunnel({"10.8.0.2"});
    // S1 had no DNS entries when the second set ran, so neither a State nor a Setup backup
    // appears, only the record and the older global backup.
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {setupKey("S1"), T},
                            {kRecord, record("S1")}, {kGlobalBackup, G0}}));

    tool({"restore"});
    // S1 ends with two entries it did not have before, both filled from the global backup.
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), G0}, {setupKey("S1"), G0}}));

    // With no global entry before the first set there is nothing to back up, and a set
    // without a primary service takes none of the tunnel's own.
    store->removeValue(kIPv4);
    store->removeValue(kGlobal);
    tool({"set", "dns=10.8.0.1"});
    tool({"set", "dns=10.8.0.2"});
    // The S1 entries are left from the restore above. They stay as they are because that restore
    // removed the record and no service is primary, so these sets have no service to write to.
    EXPECT_EQ(all(), (Store{{kGlobal, T}, {stateKey("S1"), G0}, {setupKey("S1"), G0}}));
}

TEST_F(DnsToolTest, RestoreWithoutRecordStillRestoresGlobalBackupAndRemovesOwnEntries) {
    const json T = tunnel({"10.8.0.1"});
    seed({{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {kGlobalBackup, G0}, {kStateBackup, ST0},
          {kSetupBackup, SU0}});

    tool({"restore"});
    // Without the record the tool cannot tell which service the backups belong to, so S1 keeps the
    // tunnel's servers although it is the primary service. ST0 and SU0 are removed unused; the
    // global backup needs no service and is put back.
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), T}}));
}

// A restore with no record and no backups must do nothing, however often it runs. An entry that is
// not the tunnel's is left alone.
TEST_F(DnsToolTest, RestoreWithNothingStoredChangesNothing) {
    const Store original{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), ST0}};
    seed(original);
    tool({"restore"});
    EXPECT_EQ(all(), original);
    tool({"restore"});
    EXPECT_EQ(all(), original);
}

TEST_F(DnsToolTest, RestoreAfterSetsWithoutPrimaryServiceGivesBackTheFirstGlobalDns) {
    seed({{kGlobal, G0}});
    tool({"set", "dns=10.8.0.1"});
    tool({"set", "dns=10.8.0.2"});
    // The second set replaces the servers, but the backup is still the one from before the first
    // set.
    EXPECT_EQ(all(), (Store{{kGlobal, tunnel({"10.8.0.2"})}, {kGlobalBackup, G0}}));
    tool({"restore"});
    EXPECT_EQ(all(), (Store{{kGlobal, G0}}));
}

TEST_F(DnsToolTest, RecordAndBackupsOfTheWrongKindCountAsAbsent) {
    // The global entry is an array and the State entry a string. Neither is a dictionary, so the
    // set overwrites both without a backup; only the Setup entry gets one.
    seed({{kIPv4, PRIMARY}, {kGlobal, json::array({"192.168.1.1"})}, {stateKey("S1"), "text"}, {setupKey("S1"), SU0}});
    tool({"set", "dns=10.8.0.1"});
    const json T = tunnel({"10.8.0.1"});
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {setupKey("S1"), T},
                            {kRecord, record("S1")}, {kSetupBackup, SU0}}));

    // The service id is now a number, so the record counts as missing. The restore then has no
    // service for the SU0 backup and removes it with the record, leaving the tunnel's servers in
    // all three entries.
    store->setValue(kRecord, {{"MetaData", {{"PrimaryServiceId", 7}}}});
    tool({"restore"});
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, T}, {stateKey("S1"), T}, {setupKey("S1"), T}}));
}

TEST_F(DnsToolTest, RealOpenVPNUpAndDownEnvironments) {
    const Store original{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), ST0}};
    seed(original);
    tool({"set", "tun0", "1500", "0", "10.231.8.2", "255.255.255.0", "init"}, readEnvFile("openvpn-up.env"));
    // at() throws for a missing key, so a set that wrote nothing fails the test here instead of
    // comparing a default value.
    EXPECT_EQ(all().at(kGlobal), tunnel({"10.231.8.53"}));
    tool({"restore", "tun0", "1500", "0", "10.231.8.2", "255.255.255.0", "init"}, readEnvFile("openvpn-down.env"));
    // S1 had no Setup entry, so both its entries come back as the global dictionary.
    EXPECT_EQ(all(), (Store{{kIPv4, PRIMARY}, {kGlobal, G0}, {stateKey("S1"), G0}, {setupKey("S1"), G0}}));
}

} // namespace
