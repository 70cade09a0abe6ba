#include "FerrowaveEngine/EngineError.h"
#include "FerrowaveEngine/ResolvConfDnsConfigurator.h"
#include "FerrowaveEngine/ResolvedDnsConfigurator.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace ferrowave::engine;
namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeAll(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

DnsConfigurator::Settings settings(std::initializer_list<const char*> servers) {
    DnsConfigurator::Settings s;
    s.interfaceName = "ferrowave0";
    for (const char* server : servers) s.servers.push_back(*IpAddress::parse(server));
    s.routesAllTraffic = true;
    return s;
}

class ResolvConfDnsConfiguratorTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    ResolvConfDnsConfigurator::Paths paths{home.path() / "resolv.conf", home.path() / "state" / "resolv.conf.backup"};
    const std::string original = "# the network manager's\nnameserver 192.168.1.1\nsearch lan\n\toptions edns0";

    void SetUp() override { writeAll(paths.resolvConf, original); }
};

TEST_F(ResolvConfDnsConfiguratorTest, TheTunnelsServersStandInTheFileUntilItGivesTheOriginalBack) {
    ResolvConfDnsConfigurator dns(paths);
    dns.apply(settings({"10.6.0.53", "fd00::53"}));
    EXPECT_EQ(readAll(paths.resolvConf), ResolvConfDnsConfigurator::render({*IpAddress::parse("10.6.0.53"),
                                                                            *IpAddress::parse("fd00::53")}));
    EXPECT_NE(readAll(paths.resolvConf).find("nameserver 10.6.0.53\nnameserver fd00::53\n"), std::string::npos);
    EXPECT_EQ(readAll(paths.backup), original);
    dns.restore();
    EXPECT_EQ(readAll(paths.resolvConf), original);
    EXPECT_FALSE(fs::exists(paths.backup));
    // A second restore, or one without an apply, changes nothing.
    writeAll(paths.resolvConf, "changed since\n");
    dns.restore();
    ResolvConfDnsConfigurator(paths).restore();
    EXPECT_EQ(readAll(paths.resolvConf), "changed since\n");
}

// Another tunnel (the OpenVPN DNS tool) holds the file: its backup is the original and stays
// so, and this tunnel gives back that original, never the other tunnel's file.
TEST_F(ResolvConfDnsConfiguratorTest, AnOriginalAlreadyKeptAsideIsTheOneGivenBack) {
    fs::create_directories(paths.backup.parent_path());
    writeAll(paths.backup, original);
    writeAll(paths.resolvConf, "nameserver 10.8.0.1\n");
    ResolvConfDnsConfigurator dns(paths);
    dns.apply(settings({"1.1.1.1"}));
    EXPECT_EQ(readAll(paths.backup), original);
    dns.restore();
    EXPECT_EQ(readAll(paths.resolvConf), original);
}

// The copy is kept aside while the tunnel is set up; when the set-up fails before the file
// changes, restore() takes back only a copy this configurator made, and the file is untouched.
TEST_F(ResolvConfDnsConfiguratorTest, ACopyKeptAsideForAnApplyThatNeverCameGoesAgain) {
    for (const bool keptByAnother : {false, true}) {
        SCOPED_TRACE(keptByAnother ? "kept by another tunnel" : "kept by this one");
        fs::remove_all(paths.backup.parent_path());
        if (keptByAnother) {
            fs::create_directories(paths.backup.parent_path());
            writeAll(paths.backup, "the other tunnel's original\n");
        }
        ResolvConfDnsConfigurator dns(paths);
        dns.prepare(settings({"10.6.0.53"}));
        EXPECT_EQ(readAll(paths.backup), keptByAnother ? "the other tunnel's original\n" : original);
        EXPECT_EQ(readAll(paths.resolvConf), original) << "prepare() changed the live file";
        dns.restore();
        EXPECT_EQ(readAll(paths.resolvConf), original);
        EXPECT_EQ(fs::exists(paths.backup), keptByAnother);
    }
    // Another tunnel took the copy for the original and wrote its own file meanwhile: the
    // copy stays for it, and its restore gives the original back.
    fs::remove_all(paths.backup.parent_path());
    {
        ResolvConfDnsConfigurator failing(paths);
        ResolvConfDnsConfigurator other(paths);
        failing.prepare(settings({"10.6.0.53"}));
        other.apply(settings({"10.8.0.1"}));
        failing.restore();
        EXPECT_EQ(readAll(paths.backup), original);
        other.restore();
        EXPECT_EQ(readAll(paths.resolvConf), original);
        EXPECT_FALSE(fs::exists(paths.backup));
    }
    // prepare() then apply(): the same as apply() alone, and restore() gives the original back.
    fs::remove_all(paths.backup.parent_path());
    ResolvConfDnsConfigurator dns(paths);
    dns.prepare(settings({"10.6.0.53"}));
    dns.apply(settings({"10.6.0.53"}));
    EXPECT_NE(readAll(paths.resolvConf).find("nameserver 10.6.0.53\n"), std::string::npos);
    dns.restore();
    EXPECT_EQ(readAll(paths.resolvConf), original);
    EXPECT_FALSE(fs::exists(paths.backup));
}

TEST_F(ResolvConfDnsConfiguratorTest, NoServersLeaveTheFileAloneAndAnUnwritableFileFailsTheTunnel) {
    ResolvConfDnsConfigurator dns(paths);
    dns.apply(settings({}));
    EXPECT_EQ(readAll(paths.resolvConf), original);
    EXPECT_FALSE(fs::exists(paths.backup));

    // A resolver "file" that is a folder cannot be written.
    fs::create_directories(home.path() / "folder" / "resolv.conf");
    ResolvConfDnsConfigurator unwritable({home.path() / "folder" / "resolv.conf", home.path() / "state" / "b"});
    EXPECT_THROW(unwritable.apply(settings({"1.1.1.1"})), EngineError);
    EXPECT_FALSE(fs::exists(home.path() / "state" / "b")) << "the failed apply kept its backup";
    // A home without an etc folder gets one.
    ResolvConfDnsConfigurator fresh({home.path() / "etc" / "resolv.conf", home.path() / "state" / "c"});
    fresh.apply(settings({"1.1.1.1"}));
    EXPECT_NE(readAll(home.path() / "etc" / "resolv.conf").find("nameserver 1.1.1.1\n"), std::string::npos);
    fresh.restore();
    EXPECT_EQ(readAll(home.path() / "etc" / "resolv.conf"), "");
}

// Where systemd-resolved does not run, a tunnel's DNS goes into the resolver file: left
// alone, the LAN's resolver would be asked around the tunnel.
TEST(DnsConfiguratorTest, WithoutSystemdResolvedTheDefaultWritesTheResolverFile) {
    if (ResolvedDnsConfigurator::isAvailable()) GTEST_SKIP() << "systemd-resolved runs here";
    auto dns = DnsConfigurator::makeDefault();
    EXPECT_NE(dynamic_cast<ResolvConfDnsConfigurator*>(dns.get()), nullptr);
    // Under a test home the file is the home's, never the machine's.
    EXPECT_EQ(ResolvConfDnsConfigurator::defaultPaths().resolvConf.string().rfind(std::getenv("VELMORA_HOME"), 0), 0u);
}

} // namespace
