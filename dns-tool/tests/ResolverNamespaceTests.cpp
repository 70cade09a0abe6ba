// The tool as installed (system store, resolver bridge and network-state feeder) against
// the real /etc/resolv.conf, inside a private mount and network namespace: a temp file is
// bind-mounted over /etc/resolv.conf, tmpfs hides /run and /var/lib (so no system bus is
// reachable and the resolv.conf path is taken), and a veth pair in the new network namespace
// carries the default route. Needs root.
#include "ToolRun.h"

#include <OpenVPNHelperDNSManagerSDK/OpenVPNHelperDNSManager.h>
#include <platform/BundleInfo.h>
#include <platform/DynamicStore.h>
#include <testsupport/TempHome.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kOriginal =
    "# written by the network manager\n"
    "nameserver 192.0.2.53\n"
    "search corp.example\n"
    "options edns0 ndots:2\n"
    "\t# and no newline at the end";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Checks run in the forked child; the first failure is reported back through a pipe.
struct ChildFailure {
    std::string message;
};

void require(bool condition, const std::string& message) {
    if (!condition) throw ChildFailure{message};
}

void sh(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    require(WIFEXITED(status) && WEXITSTATUS(status) == 0, "command failed: " + arguments[0] + " " + arguments[1]);
}

std::string ipProgram() { return fs::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/sbin/ip"; }

void tool(const std::vector<std::string>& arguments) {
    // The environment openvpn gives its scripts: no VELMORA_HOME, so the tool uses the system store.
    auto run = ToolRun::run(arguments, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"dev", "tun0"}, {"script_type", "up"}});
    require(run.exitStatus == 0, "the tool ended with status " + std::to_string(run.exitStatus));
    require(run.output.empty(), "the tool wrote: " + run.output);
}

void enterPrivateSystem(const fs::path& resolvFile) {
    require(::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0, "unshare failed");
    require(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "making / private failed");
    require(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0, "tmpfs over /run failed");
    require(::mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") == 0, "tmpfs over /var/lib failed");
    require(::mount(resolvFile.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0,
            "bind mount over /etc/resolv.conf failed");
    const auto ip = ipProgram();
    // A veth pair, both ends inside the new namespace (the dummy driver is not everywhere).
    sh({ip, "link", "add", "vdns0", "type", "veth", "peer", "name", "vdns1"});
    sh({ip, "link", "set", "vdns1", "up"});
    sh({ip, "link", "set", "vdns0", "up"});
    sh({ip, "addr", "add", "10.77.0.2/24", "dev", "vdns0"});
    sh({ip, "route", "add", "default", "via", "10.77.0.1", "dev", "vdns0"});
}

void scenario(const fs::path& resolvFile) {
    enterPrivateSystem(resolvFile);
    require(readAll("/etc/resolv.conf") == kOriginal, "the bind mount does not show the test file");
    const fs::path backup = fs::path("/var/lib") / platform::BundleInfo::identifier / "resolv.conf.backup";
    auto store = platform::DynamicStore::create("tests", {}, {platform::DynamicStore::systemStorePath(), true});
    const std::string I = dnsmanager::OpenVPNHelperDNSManager::toolIdentifier;

    // set: the file lists the tunnel's servers; the original is kept aside once.
    tool({"set", "dns=10.8.0.1,10.8.0.2", "tun0", "1500", "1553", "10.8.0.6", "10.8.0.5", "init"});
    const std::string tunnelFile = readAll("/etc/resolv.conf");
    require(tunnelFile.find("nameserver 10.8.0.1\nnameserver 10.8.0.2\n") != std::string::npos,
            "after set resolv.conf reads: " + tunnelFile);
    require(tunnelFile.find("192.0.2.53") == std::string::npos, "the original server is still listed");
    require(readAll(backup) == kOriginal, "the backup is not the original file");

    struct stat st {};
    require(::stat(platform::DynamicStore::systemStorePath().c_str(), &st) == 0 && st.st_uid == 0 &&
                (st.st_mode & 0777) == 0644,
            "the system store is not a root-owned 0644 file");
    // The feeder published the default route's interface and the resolver's own settings,
    // which the set then backed up.
    auto all = store->copyAll();
    require(all["State:/Network/Global/IPv4"] ==
                json({{"PrimaryService", "vdns0"}, {"PrimaryInterface", "vdns0"}, {"Router", "10.77.0.1"}}),
            "IPv4 state: " + all["State:/Network/Global/IPv4"].dump());
    const json original{{"ServerAddresses", {"192.0.2.53"}}, {"SearchDomains", {"corp.example"}}};
    require(all["State:/Network/" + I + "/GlobalDNSBackup"] == original,
            "global backup: " + all["State:/Network/" + I + "/GlobalDNSBackup"].dump());
    require(all["State:/Network/" + I + "/InterfaceDNSBackup"] == original, "the service's State DNS was not backed up");

    // restore: the original comes back byte for byte.
    tool({"restore", "tun0", "1500", "1553", "10.8.0.6", "10.8.0.5", "init"});
    require(readAll("/etc/resolv.conf") == kOriginal, "after restore resolv.conf reads: " + readAll("/etc/resolv.conf"));
    require(!fs::exists(backup), "the backup is left behind");
    require(readAll(resolvFile) == kOriginal, "the file under the mount differs");

    // Two sets (openvpn restarted without its down script), then one restore.
    tool({"set", "dns=10.8.0.1"});
    tool({"set", "dns=10.9.0.1"});
    const std::string secondFile = readAll("/etc/resolv.conf");
    require(secondFile.find("nameserver 10.9.0.1\n") != std::string::npos, "after the second set: " + secondFile);
    require(readAll(backup) == kOriginal, "the second set replaced the backup");
    tool({"restore"});
    require(readAll("/etc/resolv.conf") == kOriginal, "after set, set, restore: " + readAll("/etc/resolv.conf"));

    // Invalid addresses change nothing at all.
    tool({"set", "dns=300.1.1.1"});
    require(readAll("/etc/resolv.conf") == kOriginal, "an invalid address reached resolv.conf");
    require(!fs::exists(backup), "an invalid address made a backup");
}

TEST(ResolverNamespaceTest, ResolvConfFollowsSetAndRestore) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount and network namespace";
    }
    testsupport::TempHome home;
    const fs::path resolvFile = home.path() / "resolv.conf";
    {
        std::ofstream out(resolvFile, std::ios::binary);
        out << kOriginal;
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string failure;
        try {
            scenario(resolvFile);
        } catch (const ChildFailure& f) {
            failure = f.message;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        [[maybe_unused]] auto written = ::write(pipeFds[1], failure.data(), failure.size());
        _exit(failure.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string failure;
    char buffer[1024];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The namespaces went with the child; the real file was never touched.
    EXPECT_EQ(readAll(resolvFile), kOriginal);
}

} // namespace
