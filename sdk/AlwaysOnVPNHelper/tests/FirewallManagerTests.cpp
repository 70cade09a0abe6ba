/*
 * Runs FirewallManager against a scripted nft and settings held in memory, with the files it
 * writes kept under a temporary home. The tests change the settings, the interface name or the
 * reported ruleset generation, call enable or disable, and then look at the recorded transactions,
 * the files and the log. Two tests also pass in a callback that stands for ending tracked flows,
 * to see when it is called and with which verdicts. The last test takes the shell line out of the
 * written boot unit and really runs it.
 */
#include "AlwaysOnVPNHelper/FirewallManager.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperLog.h"

#include "testsupport/Command.h"
#include "testsupport/TempHome.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <vector>

using namespace alwayson;

namespace {

// Keeps every transaction, refused ones included, so a test can count attempts as well as
// successes. Nothing reaches the kernel.
class ScriptedNft : public NftRunner {
public:
    Result run(const std::string& transaction) override {
        transactions.push_back(transaction);
        return {succeed, succeed ? "" : "Error: Could not process rule: No such file or directory\n  oifname @tunnels accept"};
    }
    std::string commandText() const override { return "/usr/sbin/nft -f -"; }
    // The number moves only when a test sets it. Running a transaction leaves it alone, so a new
    // value stands for a change made by some other program.
    std::optional<std::uint32_t> generation() override { return kernelGeneration; }
    std::vector<std::string> transactions;
    bool succeed = true;
    std::optional<std::uint32_t> kernelGeneration = 7;
};

class StoredSettings : public HelperSettingsRepository {
public:
    // The base gets no backing store; both overrides below work on value alone, which lets a test
    // change a setting directly without going through update.
    StoredSettings() : HelperSettingsRepository(nullptr) {}
    HelperSettings settings() const override { return value; }
    bool update(const std::function<void(HelperSettings&)>& change) override {
        change(value);
        return true;
    }
    HelperSettings value;
};

// A file that cannot be opened reads as an empty string, so tests that care about absence ask for
// existence instead.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The struct starts zeroed, so a missing file gives 0, which matches neither 0644 nor 0600. The
// mask drops the file type bits.
unsigned mode(const std::filesystem::path& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_mode & 0777;
}

class FirewallManagerTest : public ::testing::Test {
public:
    void SetUp() override {
        paths.rulesFile = home.path() / "etc" / "velmora.pf.conf";
        paths.savedRuleset = home.path() / "data" / "velmora.pf.nft";
        paths.dataFolder = home.path() / "data";
        paths.monitorUnit = home.path() / "units" / "velmora.pf.monitor.service";
        paths.monitorUnitLink = home.path() / "units" / "multi-user.target.wants" / "velmora.pf.monitor.service";
        paths.nftProgram = "/usr/sbin/nft";
        paths.appProgram = "/usr/bin/Velmora";
        // The sink is global and holds this fixture's address, so it must be taken out again
        // before the fixture goes.
        HelperLog::setSink([this](const std::string& l) { log.push_back(l); });
        settings->value.allowedIps = std::vector<std::string>{"192.0.2.1"};
        manager = std::make_unique<FirewallManager>(settings, nft, paths);
        manager->setInterfaceName("utun4");
    }
    // Runs before the members are destroyed. log is declared after manager and so is destroyed
    // first; a message from the manager's destructor would otherwise be pushed into a dead vector.
    void TearDown() override { HelperLog::setSink({}); }

    testsupport::TempHome home;
    FirewallManager::Paths paths;
    std::shared_ptr<StoredSettings> settings = std::make_shared<StoredSettings>();
    std::shared_ptr<ScriptedNft> nft = std::make_shared<ScriptedNft>();
    std::unique_ptr<FirewallManager> manager;
    std::vector<std::string> log;
};

} // namespace

TEST_F(FirewallManagerTest, EnableWritesTheFilesAppliesOneTransactionAndLogsBoth) {
    ASSERT_TRUE(manager->enable());
    // The expected texts come from a plan built with the same address and interface, so this test
    // checks what the manager does with a plan, not what the rules say.
    auto plan = FirewallPlan::make({"192.0.2.1"}, "utun4");
    // Comparing the whole vector also proves that nothing else was sent to nft.
    EXPECT_EQ(nft->transactions, std::vector<std::string>{plan->nftTransaction()});
    EXPECT_EQ(read(paths.rulesFile), plan->rulesFile());
    EXPECT_EQ(mode(paths.rulesFile), 0644u);
    EXPECT_EQ(read(paths.savedRuleset), plan->nftTransaction());
    EXPECT_EQ(mode(paths.savedRuleset), 0600u);
    EXPECT_EQ(read(paths.monitorUnit), manager->monitorUnitText());
    EXPECT_NE(manager->monitorUnitText().find("exec \"/usr/sbin/nft\" -f \"" + paths.savedRuleset.string() + "\""),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(paths.monitorUnitLink));
    ASSERT_GE(log.size(), 2u);
    // Only the start of the entry is compared, since the full rules text follows it. Its place at
    // index 0 shows that the rules file is logged before the nft command.
    EXPECT_EQ(log[0].rfind("[FirewallManager] Command \"write " + paths.rulesFile.string() + " (0644)\" response:\n>> # Set variables\n", 0), 0u)
        << log[0];
    EXPECT_EQ(log[1], "[FirewallManager] Command \"/usr/sbin/nft -f -\" response:\n");
}

// The files go into place while nftables takes the transaction: a refusal puts the
// previous ones back (or removes them when there were none), and leaves no other file.
TEST_F(FirewallManagerTest, RefusedTransactionLeavesThePreviousRulesAndFiles) {
    // Staging and set-aside files carry ".velmora-" in their names. The regular files are named
    // "velmora.pf..." without the leading dot and hyphen, so they do not match.
    auto noOtherFiles = [&] {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
            EXPECT_EQ(entry.path().filename().string().find(".velmora-"), std::string::npos) << entry.path();
    };
    // First half: no earlier files exist, so a refusal must leave none behind.
    nft->succeed = false;
    EXPECT_FALSE(manager->enable());
    for (const auto& f : {paths.rulesFile, paths.savedRuleset, paths.monitorUnit})
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
    noOtherFiles();

    nft->succeed = true;
    ASSERT_TRUE(manager->enable());
    auto before = read(paths.rulesFile);
    auto savedBefore = read(paths.savedRuleset);
    // Second half: going from one address to two is refused, so the files must again hold the
    // bytes of the one-address rules.
    settings->value.allowedIps = std::vector<std::string>{"192.0.2.1", "192.0.2.2"};
    nft->succeed = false;
    EXPECT_FALSE(manager->enable());
    EXPECT_EQ(read(paths.rulesFile), before);
    EXPECT_EQ(read(paths.savedRuleset), savedBefore);
    EXPECT_EQ(mode(paths.savedRuleset), 0600u);
    // Refused, accepted, refused: three runs. Putting the files back takes no further transaction.
    EXPECT_EQ(nft->transactions.size(), 3u);
    EXPECT_NE(log.back().find("the previous rules stay"), std::string::npos);
    manager.reset();  // its worker is done with the replaced files
    noOtherFiles();
}

// The first call finds neither rules nor files and must still succeed; the second has a full set
// to remove.
TEST_F(FirewallManagerTest, DisableRemovesTableAndFilesAndSucceedsWhenNothingIsThere) {
    EXPECT_TRUE(manager->disable());
    ASSERT_TRUE(manager->enable());
    EXPECT_TRUE(manager->disable());
    EXPECT_EQ(nft->transactions.back(), FirewallPlan::removalTransaction());
    // symlink_status looks at the link itself. Following it would report a dangling unit link as
    // absent once the unit file is gone, and hide a link left behind.
    for (const auto& f : {paths.rulesFile, paths.savedRuleset, paths.monitorUnit, paths.monitorUnitLink})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(f))) << f;
}

// Pasted into a set of addresses, this text would close the set and open a chain of its own. The
// enable must fail before it reaches nft or any file.
TEST_F(FirewallManagerTest, StoredAddressChangedBehindTheHelpersBackIsNeverApplied) {
    settings->value.allowedIps = std::vector<std::string>{"192.0.2.1 } chain x {"};
    EXPECT_FALSE(manager->enable());
    EXPECT_TRUE(nft->transactions.empty());
    EXPECT_FALSE(std::filesystem::exists(paths.rulesFile));
}

// Only files whose bytes change are written again (a rename gives the file a new inode).
TEST_F(FirewallManagerTest, OnlyChangedFilesAreWritten) {
    auto inode = [](const std::filesystem::path& f) {
        struct stat st {};
        ::stat(f.c_str(), &st);
        return st.st_ino;
    };
    // The order matters to the checks below: 0 is the rules file, 1 the saved ruleset, 2 the boot
    // unit.
    auto inodes = [&] {
        return std::vector<ino_t>{inode(paths.rulesFile), inode(paths.savedRuleset), inode(paths.monitorUnit)};
    };
    ASSERT_TRUE(manager->enable());
    auto first = inodes();
    ASSERT_TRUE(manager->enable());
    EXPECT_EQ(inodes(), first) << "nothing changed, yet files were written";
    // The addresses appear in the first two files but not in the unit, so two inodes must change
    // and the third must stay.
    settings->value.allowedIps = std::vector<std::string>{"192.0.2.1", "192.0.2.9"};
    ASSERT_TRUE(manager->enable());
    auto second = inodes();
    EXPECT_NE(second[0], first[0]);
    EXPECT_NE(second[1], first[1]);
    EXPECT_EQ(second[2], first[2]) << "the boot unit did not change";
    EXPECT_EQ(read(paths.savedRuleset), FirewallPlan::make({"192.0.2.1", "192.0.2.9"}, "utun4")->nftTransaction());
    // A file changed behind the helper's back is written again.
    std::filesystem::permissions(paths.rulesFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The bytes are still right here and only the mode differs (0600 instead of 0644), so
    // comparing contents alone would miss it.
    ASSERT_TRUE(manager->enable());
    EXPECT_EQ(mode(paths.rulesFile), 0644u);
}

// What is in force stays in force until the settings or the kernel's ruleset change.
TEST_F(FirewallManagerTest, InForceUntilTheSettingsOrTheKernelsRulesetChange) {
    // The argument is the state asked about: true for rules switched on, false for switched off.
    EXPECT_FALSE(manager->isInForce(true)) << "nothing was put in force yet";
    ASSERT_TRUE(manager->enable());
    EXPECT_TRUE(manager->isInForce(true));
    EXPECT_FALSE(manager->isInForce(false));
    // The enable above saw generation 7. With 8 the manager can no longer tell that its table is
    // untouched, although the settings are the same.
    nft->kernelGeneration = 8;  // another change of any table
    EXPECT_FALSE(manager->isInForce(true));
    // Enabling again ties the rules to generation 8, so the next question is answered with yes.
    ASSERT_TRUE(manager->enable());
    EXPECT_TRUE(manager->isInForce(true));
    settings->value.allowedIps = std::vector<std::string>{"192.0.2.2"};
    EXPECT_FALSE(manager->isInForce(true));
    ASSERT_TRUE(manager->disable());
    EXPECT_TRUE(manager->isInForce(false));
    // The enable itself still succeeds without a generation; only the claim to be in force is
    // withheld.
    nft->kernelGeneration.reset();  // unknown: never taken as in force
    ASSERT_TRUE(manager->enable());
    EXPECT_FALSE(manager->isInForce(true));
}

TEST_F(FirewallManagerTest, LeftoverStagingFilesAreRemoved) {
    for (const auto& f : {paths.rulesFile, paths.savedRuleset, paths.monitorUnit}) {
        // Nothing has been enabled yet, so the folders do not exist, and an ofstream does not
        // create them.
        std::filesystem::create_directories(f.parent_path());
        std::ofstream(f.string() + ".velmora-new") << "half";
        std::ofstream(f.string() + ".velmora-old") << "replaced";
    }
    manager->removeLeftovers();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        EXPECT_EQ(entry.path().filename().string().find(".velmora-"), std::string::npos) << entry.path();
    // Three files with two suffixes each give six removals, and each is logged.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& l) { return l.find("Removed the leftover") != std::string::npos; }), 6);
}

// The tracked flows are judged by the rules just put in force, after they are in force; a
// failure to end them fails the enable.
TEST_F(FirewallManagerTest, RefusedFlowsAreEndedOnceTheRulesAreInForce) {
    std::vector<std::pair<std::size_t, bool>> calls;  // transactions run by then, verdicts
    bool succeed = true;
    auto flowTo = [](const char* address) {
        FirewallPlan::Flow f;
        ::inet_pton(AF_INET, address, f.destination.data());
        ::inet_pton(AF_INET, "203.0.113.2", f.source.data());
        f.protocol = IPPROTO_UDP;
        f.destinationPort = 4500;
        return f;
    };
    manager = std::make_unique<FirewallManager>(settings, nft, paths, [&](const ConntrackFlows::Admits& admits) {
        // A count of 1 shows that the rules went to nft before the flows were judged. The verdict
        // is true only if the allowed address is admitted and the other one refused, so a judge
        // that gives one answer to everything fails.
        calls.emplace_back(nft->transactions.size(), admits(flowTo("192.0.2.1")) && !admits(flowTo("203.0.113.1")));
        ConntrackFlows::Result r;
        r.success = succeed;
        // Filled in even on success, so the first enable also shows that success alone decides.
        r.error = "cannot read the conntrack table: Operation not permitted";
        return r;
    });
    ASSERT_TRUE(manager->enable());
    EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, bool>>{{1, true}}));
    ASSERT_TRUE(manager->disable());
    // Disabling ran a second transaction, yet the callback was not called again.
    EXPECT_EQ(calls.size(), 1u) << "switching off ends nothing";
    succeed = false;
    EXPECT_FALSE(manager->enable());
    EXPECT_EQ(log.back(), "[FirewallManager] Command execution error: cannot read the conntrack table: Operation not permitted");
}

// The tracked flows are read only when the new rules may refuse one of them: not when the
// rules only widen ones whose refused flows were ended, and nothing changed them since.
TEST_F(FirewallManagerTest, FlowsAreReadOnlyWhenTheRulesMayRefuseOne) {
    int sweeps = 0;
    bool succeed = true;
    manager = std::make_unique<FirewallManager>(settings, nft, paths, [&](const ConntrackFlows::Admits&) {
        ++sweeps;
        ConntrackFlows::Result r;
        r.success = succeed;
        return r;
    });
    // This manager replaces the one from SetUp, so the interface name given there is lost and must
    // be set again.
    manager->setInterfaceName("utun4");
    using Ips = std::vector<std::string>;
    struct Step {
        std::string name;
        std::function<void()> change;
        bool swept;
    };
    // The steps share one manager and each builds on the state left by the one before, so their
    // order is part of the test. For example, going from .1 to .1 and .9 only widens the rules and
    // needs no read, while dropping .1 afterwards may refuse a flow and does.
    const std::vector<Step> steps = {
        {"first rules", [] {}, true},
        {"the same again", [] {}, false},
        {"an address added", [&] { settings->value.allowedIps = Ips{"192.0.2.1", "192.0.2.9"}; }, false},
        {"an address removed", [&] { settings->value.allowedIps = Ips{"192.0.2.9"}; }, true},
        {"another change of the ruleset", [&] {
             // Adding .10 to .9 only widens the rules and would need no read by itself. The
             // generation moving from 7 to 8 is what forces one.
             settings->value.allowedIps = Ips{"192.0.2.9", "192.0.2.10"};
             nft->kernelGeneration = 8;
         }, true},
        {"the tunnel gone", [&] { manager->setInterfaceName("en0"); }, true},
        {"a tunnel came", [&] { manager->setInterfaceName("utun5"); }, false},
        {"switched off and on", [&] { ASSERT_TRUE(manager->disable()); }, true},
        {"a read that fails", [&] {
             // Replacing .9 and .10 with .10 alone calls for a read, and that read fails. The next
             // step keeps the same rules and must read again, because the refused flows were not
             // ended.
             succeed = false;
             settings->value.allowedIps = Ips{"192.0.2.10"};
         }, true},
        {"the same rules after it", [&] { succeed = true; }, true},
        {"the same rules again", [] {}, false},
    };
    for (const auto& step : steps) {
        step.change();
        int before = sweeps;
        // The result is left unchecked because the step with the failing read makes enable return
        // false.
        manager->enable();
        EXPECT_EQ(sweeps - before, step.swept ? 1 : 0) << step.name;
    }
}

// The paths go into a shell line and the data folder is removed whole: anything that could
// change the line's meaning, or name a folder such as /var, keeps the rules from going in.
TEST_F(FirewallManagerTest, PathsTheBootUnitCannotCarryAreRefused) {
    struct Case {
        const char* what;
        std::function<void(FirewallManager::Paths&)> change;
    };
    // Each entry spoils a single path, so a refusal points at that one character or folder.
    const Case cases[] = {
        {"a quote", [](auto& p) { p.appProgram = "/usr/bin/Vel'mora"; }},
        {"a space", [](auto& p) { p.rulesFile = "/etc/velmora pf.conf"; }},
        {"a dollar", [](auto& p) { p.nftProgram = "/usr/sbin/$nft"; }},
        {"a percent sign", [](auto& p) { p.monitorUnit = "/etc/systemd/system/%n.service"; }},
        {"a line break", [](auto& p) { p.monitorUnitLink = "/etc/x\nExecStart=/bin/evil"; }},
        {"a relative path", [](auto& p) { p.savedRuleset = "data/velmora.pf.nft"; }},
        {"dot-dot", [](auto& p) { p.dataFolder = "/var/lib/../lib/x"; }},
        {"the root folder", [](auto& p) { p.dataFolder = "/"; }},
        {"a top-level folder", [](auto& p) { p.dataFolder = "/var"; }},
    };
    // The unchanged paths must pass first; otherwise the refusals below would prove nothing.
    EXPECT_EQ(FirewallManager::unitPathsProblem(paths), std::nullopt);
    for (const auto& c : cases) {
        auto changed = paths;
        c.change(changed);
        EXPECT_TRUE(FirewallManager::unitPathsProblem(changed).has_value()) << c.what;
        // All the refusing managers share one scripted nft, so the single check after the loop
        // covers every case.
        FirewallManager refusing(settings, nft, changed);
        EXPECT_FALSE(refusing.enable()) << c.what;
    }
    EXPECT_TRUE(nft->transactions.empty());
}

// What the boot unit does at the next start: with the application installed it loads the
// saved rules (a stand-in nft records the call); once the application is gone it loads
// nothing and removes the rules file, the data folder and itself with its link, and
// nothing beside them. Run as systemd runs it (/bin/sh -c with the unit's line), as root
// inside a private mount namespace, every path under the test's own folder.
TEST_F(FirewallManagerTest, BootUnitLoadsTheRulesWhileTheApplicationIsInstalledAndRemovesItsFilesOnceItIsGone) {
    const auto root = home.path() / "root";
    paths.appProgram = root / "usr" / "bin" / "Velmora";
    paths.nftProgram = root / "usr" / "sbin" / "nft";
    // Lies under root, so clearing root at the top of each round also forgets the calls of the
    // round before.
    const auto nftCalls = root / "nft-calls";
    // The two neighbours sit next to the rules file and next to the data folder; a removal that
    // reaches too far would take them along.
    const auto neighbour = paths.rulesFile.parent_path() / "other.conf";
    const auto dataNeighbour = paths.dataFolder.parent_path() / "other-data" / "state";
    struct Case {
        const char* what;
        bool appInstalled;
        bool rulesSaved;
        std::string nftCalled;  // the stand-in's arguments, "" when not run
        bool filesStay;
    };
    const auto put = [](const std::filesystem::path& file, const std::string& text, mode_t mode) {
        std::filesystem::create_directories(file.parent_path());
        testsupport::Command::writeFile(file, text, mode);
    };
    const Case cases[] = {
        {"application installed", true, true, "-f " + paths.savedRuleset.string() + "\n", true},
        {"application installed, no saved rules", true, false, "", true},
        {"application removed", false, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(root);
        // Appends its arguments as one line per call, so a second call would show up as a second
        // line.
        put(paths.nftProgram, "#!/bin/sh\necho \"$@\" >>" + nftCalls.string() + "\n", 0755);
        put(neighbour, "others\n", 0644);
        put(dataNeighbour, "others\n", 0600);
        auto firewall = std::make_unique<FirewallManager>(settings, nft, paths);
        ASSERT_TRUE(firewall->enable());
        firewall.reset();  // its worker is done with the files
        if (c.appInstalled) put(paths.appProgram, "#!/bin/sh\n", 0755);
        // Taken away after the enable, which writes it. The unit must then finish with exit code 0
        // without calling nft.
        if (!c.rulesSaved) std::filesystem::remove(paths.savedRuleset);

        const auto unit = read(paths.monitorUnit);
        // The leading line break ties the match to the start of a line. The closing quote can be
        // searched for because paths containing a quote are refused, so none can end the shell
        // line early.
        const std::string prefix = "\nExecStart=/bin/sh -c '";
        auto start = unit.find(prefix);
        ASSERT_NE(start, std::string::npos) << unit;
        start += prefix.size();
        auto end = unit.find("'\n", start);
        ASSERT_NE(end, std::string::npos) << unit;
        const auto line = unit.substr(start, end - start);
        std::vector<std::string> argv{"/bin/sh", "-c", line};
        // Making a mount namespace needs privileges, so without root the line runs directly.
        // Private propagation keeps mounts made inside from reaching the rest of the machine.
        if (::geteuid() == 0) argv.insert(argv.begin(), {"unshare", "--mount", "--propagation", "private", "--"});
        auto result = testsupport::Command::run(argv);
        EXPECT_EQ(result.exitCode, 0) << result.output;

        EXPECT_EQ(std::filesystem::exists(nftCalls) ? read(nftCalls) : std::string(), c.nftCalled);
        for (const auto& f : {paths.rulesFile, paths.savedRuleset, paths.monitorUnit, paths.monitorUnitLink, paths.dataFolder}) {
            // The test itself removed this file, so its absence says nothing about the unit.
            if (f == paths.savedRuleset && !c.rulesSaved) continue;
            EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(f)), c.filesStay) << f;
        }
        EXPECT_EQ(read(neighbour), "others\n");
        EXPECT_EQ(read(dataNeighbour), "others\n");
        EXPECT_TRUE(std::filesystem::exists(paths.nftProgram));
        // These folders lie beside root and are not covered by the clearing at the top of the
        // loop. Without this, the next case would start with files from this one.
        std::filesystem::remove_all(paths.dataFolder);
        std::filesystem::remove_all(home.path() / "units");
        std::filesystem::remove_all(dataNeighbour.parent_path());
    }
}
