#include "AlwaysOnVPNHelper/FirewallManager.h"
#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "AlwaysOnVPNHelper/HelperLog.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

using namespace alwayson;

namespace {

class ScriptedNft : public NftRunner {
public:
    Result run(const std::string& transaction) override {
        transactions.push_back(transaction);
        return {succeed, succeed ? "" : "Error: Could not process rule: No such file or directory\n  oifname @tunnels accept"};
    }
    std::string commandText() const override { return "/usr/sbin/nft -f -"; }
    std::vector<std::string> transactions;
    bool succeed = true;
};

class StoredSettings : public HelperSettingsRepository {
public:
    StoredSettings() : HelperSettingsRepository(nullptr) {}
    HelperSettings settings() const override { return value; }
    bool update(const std::function<void(HelperSettings&)>& change) override {
        change(value);
        return true;
    }
    HelperSettings value;
};

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
        paths.monitorUnit = home.path() / "units" / "velmora.pf.monitor.service";
        paths.monitorUnitLink = home.path() / "units" / "multi-user.target.wants" / "velmora.pf.monitor.service";
        paths.nftProgram = "/usr/sbin/nft";
        paths.appProgram = "/usr/bin/Velmora";
        HelperLog::setSink([this](const std::string& l) { log.push_back(l); });
        settings->value.allowedIps = std::vector<std::string>{"192.0.2.1"};
        manager = std::make_unique<FirewallManager>(settings, nft, paths);
        manager->setInterfaceName("utun4");
    }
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
    auto plan = FirewallPlan::make({"192.0.2.1"}, "utun4");
    EXPECT_EQ(nft->transactions, std::vector<std::string>{plan->nftTransaction()});
    EXPECT_EQ(read(paths.rulesFile), plan->rulesFile());
    EXPECT_EQ(mode(paths.rulesFile), 0644u);
    EXPECT_EQ(read(paths.savedRuleset), plan->nftTransaction());
    EXPECT_EQ(mode(paths.savedRuleset), 0600u);
    EXPECT_EQ(read(paths.monitorUnit), manager->monitorUnitText());
    EXPECT_NE(manager->monitorUnitText().find("ConditionPathExists=/usr/bin/Velmora\n"), std::string::npos);
    EXPECT_NE(manager->monitorUnitText().find("ExecStart=/usr/sbin/nft -f " + paths.savedRuleset.string() + "\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(paths.monitorUnitLink));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("[FirewallManager] Command \"write " + paths.rulesFile.string() + " (0644)\" response:\n>> # Set variables\n", 0), 0u)
        << log[0];
    EXPECT_EQ(log[1], "[FirewallManager] Command \"/usr/sbin/nft -f -\" response:\n");
}

TEST_F(FirewallManagerTest, RefusedTransactionLeavesThePreviousRulesAndFiles) {
    ASSERT_TRUE(manager->enable());
    auto before = read(paths.rulesFile);
    settings->value.allowedIps = std::vector<std::string>{"192.0.2.1", "192.0.2.2"};
    nft->succeed = false;
    EXPECT_FALSE(manager->enable());
    EXPECT_EQ(read(paths.rulesFile), before);
    EXPECT_EQ(nft->transactions.size(), 2u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        EXPECT_EQ(entry.path().string().find("velmora-new"), std::string::npos) << entry.path();
    EXPECT_NE(log.back().find("the previous rules stay"), std::string::npos);
}

TEST_F(FirewallManagerTest, DisableRemovesTableAndFilesAndSucceedsWhenNothingIsThere) {
    EXPECT_TRUE(manager->disable());
    ASSERT_TRUE(manager->enable());
    EXPECT_TRUE(manager->disable());
    EXPECT_EQ(nft->transactions.back(), FirewallPlan::removalTransaction());
    for (const auto& f : {paths.rulesFile, paths.savedRuleset, paths.monitorUnit, paths.monitorUnitLink})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(f))) << f;
}

TEST_F(FirewallManagerTest, StoredAddressChangedBehindTheHelpersBackIsNeverApplied) {
    settings->value.allowedIps = std::vector<std::string>{"192.0.2.1 } chain x {"};
    EXPECT_FALSE(manager->enable());
    EXPECT_TRUE(nft->transactions.empty());
    EXPECT_FALSE(std::filesystem::exists(paths.rulesFile));
}
