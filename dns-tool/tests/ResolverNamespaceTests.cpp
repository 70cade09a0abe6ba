// The tool as installed (system store, resolver bridge and network-state feeder) against
// the real /etc/resolv.conf, inside a private mount and network namespace: a temp file is
// bind-mounted over /etc/resolv.conf, tmpfs hides /run and /var/lib (so no system bus is
// reachable and the resolv.conf path is taken), and a veth pair in the new network namespace
// carries the default route. Needs root.
#include "ToolRun.h"
#include "testsupport/BusConfig.h"

#include <OpenVPNHelperDNSManagerSDK/OpenVPNHelperDNSManager.h>
#include <platform/base/BundleInfo.h>
#include <platform/network/DynamicStore.h>
#include <testsupport/TempHome.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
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

// The indented comment, the options line and the missing last newline are there so that a restore
// which rebuilt the file from parsed settings, instead of keeping its bytes, would fail the
// comparison.
const std::string kOriginal =
    "# written by the network manager\n"
    "nameserver 192.0.2.53\n"
    "search corp.example\n"
    "options edns0 ndots:2\n"
    "\t# and no newline at the end";

// Reads in binary and whole, so comparisons are exact. A file that cannot be opened gives an empty
// string, which then fails the comparison with kOriginal instead of throwing.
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

// Throws instead of using gtest's macros, whose results would stay in the forked child's memory.
// It therefore belongs under inPrivateSystem, which catches ChildFailure. The message is built
// even when the condition holds.
void require(bool condition, const std::string& message) {
    if (!condition) throw ChildFailure{message};
}

// Runs one program and waits for it. The first argument must be an absolute path, as execv does
// not search PATH, and there must be at least two arguments because the message names both.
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
        // Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
        // unflushed, and 127 makes the check below fail.
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    require(WIFEXITED(status) && WEXITSTATUS(status) == 0, "command failed: " + arguments[0] + " " + arguments[1]);
}

std::string ipProgram() { return fs::exists("/usr/sbin/ip") ? "/usr/sbin/ip" : "/sbin/ip"; }

// Silence is part of the contract: any output fails the scenario, even with exit status 0. The
// scenario's own variables come first, and PATH and dev are added to each run.
void tool(const std::vector<std::string>& arguments, std::vector<std::pair<std::string, std::string>> environment = {}) {
    // The environment openvpn gives its scripts: no VELMORA_HOME, so the tool uses the system store.
    environment.insert(environment.end(), {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}, {"dev", "tun0"}});
    auto run = ToolRun::run(arguments, environment);
    require(run.exitStatus == 0, "the tool ended with status " + std::to_string(run.exitStatus));
    require(run.output.empty(), "the tool wrote: " + run.output);
}

// Must run in the forked child, since unshare moves the calling process itself and every later
// mount and link belongs to that process's namespaces.
void enterPrivateSystem(const fs::path& resolvFile, bool withDefaultRoute) {
    require(::unshare(CLONE_NEWNS | CLONE_NEWNET) == 0, "unshare failed");
    // A new mount namespace starts with the propagation settings of the old one. On a host where /
    // is shared, the mounts below would spread back to it without this step, so it has to come
    // first.
    require(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "making / private failed");
    require(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0, "tmpfs over /run failed");
    require(::mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") == 0, "tmpfs over /var/lib failed");
    // Both paths now lead to the same file, so what is written to /etc/resolv.conf lands in
    // resolvFile. A mount point cannot be replaced by a rename, so the content has to be written
    // in place.
    require(::mount(resolvFile.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0,
            "bind mount over /etc/resolv.conf failed");
    if (!withDefaultRoute) {
        return;
    }
    const auto ip = ipProgram();
    // A veth pair, both ends inside the new namespace (the dummy driver is not everywhere).
    sh({ip, "link", "add", "vdns0", "type", "veth", "peer", "name", "vdns1"});
    // A veth end has a carrier only while its peer is up too, so both ends are raised.
    sh({ip, "link", "set", "vdns1", "up"});
    sh({ip, "link", "set", "vdns0", "up"});
    sh({ip, "addr", "add", "10.77.0.2/24", "dev", "vdns0"});
    sh({ip, "route", "add", "default", "via", "10.77.0.1", "dev", "vdns0"});
}

// The steps build on each other: each one starts from the original file that the restore before it
// must have brought back, so their order matters.
void resolvConfScenario(const fs::path& resolvFile) {
    require(readAll("/etc/resolv.conf") == kOriginal, "the bind mount does not show the test file");
    const fs::path backup = fs::path("/var/lib") / platform::BundleInfo::identifier / "resolv.conf.backup";
    // Opened on the system store's path, so that copyAll shows what the tool's separate processes
    // left there.
    auto store = platform::DynamicStore::create("tests", {}, {platform::DynamicStore::systemStorePath(), true});
    const std::string I = dnsmanager::OpenVPNHelperDNSManager::toolIdentifier;

    // set: the file lists the tunnel's servers; the original is kept aside once.
    tool({"set", "dns=10.8.0.1,10.8.0.2", "tun0", "1500", "1553", "10.8.0.6", "10.8.0.5", "init"});
    const std::string tunnelFile = readAll("/etc/resolv.conf");
    // Looks for both lines together, which also checks that the servers keep the order of the dns=
    // argument. The rest of the file is left open.
    require(tunnelFile.find("nameserver 10.8.0.1\nnameserver 10.8.0.2\n") != std::string::npos,
            "after set resolv.conf reads: " + tunnelFile);
    require(tunnelFile.find("192.0.2.53") == std::string::npos, "the original server is still listed");
    require(readAll(backup) == kOriginal, "the backup is not the original file");

    struct stat st {};
    // stat comes first in the chain, so st is read only if it was filled. The mask 0777 drops the
    // file type bits from st_mode before the comparison.
    require(::stat(platform::DynamicStore::systemStorePath().c_str(), &st) == 0 && st.st_uid == 0 &&
                (st.st_mode & 0777) == 0644,
            "the system store is not a root-owned 0644 file");
    // The feeder published the default route's interface and the resolver's own settings,
    // which the set then backed up.
    auto all = store->copyAll();
    // The tool ran with dev set to tun0, yet the primary interface must be vdns0, because that is
    // where the default route points. The service carries the interface's name.
    require(all["State:/Network/Global/IPv4"] ==
                json({{"PrimaryService", "vdns0"}, {"PrimaryInterface", "vdns0"}, {"Router", "10.77.0.1"}}),
            "IPv4 state: " + all["State:/Network/Global/IPv4"].dump());
    // This is kOriginal as the store shows it: the nameserver and search lines become lists, while
    // the options and comments have no entry. The comparisons are exact, so an extra key would
    // fail them.
    const json original{{"ServerAddresses", {"192.0.2.53"}}, {"SearchDomains", {"corp.example"}}};
    require(all["State:/Network/" + I + "/GlobalDNSBackup"] == original,
            "global backup: " + all["State:/Network/" + I + "/GlobalDNSBackup"].dump());
    require(all["State:/Network/" + I + "/InterfaceDNSBackup"] == original, "the service's State DNS was not backed up");

    // restore: the original comes back byte for byte.
    tool({"restore", "tun0", "1500", "1553", "10.8.0.6", "10.8.0.5", "init"});
    require(readAll("/etc/resolv.conf") == kOriginal, "after restore resolv.conf reads: " + readAll("/etc/resolv.conf"));
    // A leftover backup would also let the backup check after the next two sets pass without a new
    // one having been made.
    require(!fs::exists(backup), "the backup is left behind");
    require(readAll(resolvFile) == kOriginal, "the file under the mount differs");

    // Two sets (openvpn restarted without its down script), then one restore.
    tool({"set", "dns=10.8.0.1"});
    tool({"set", "dns=10.9.0.1"});
    const std::string secondFile = readAll("/etc/resolv.conf");
    require(secondFile.find("nameserver 10.9.0.1\n") != std::string::npos, "after the second set: " + secondFile);
    // The second set finds a file that already lists 10.8.0.1. Saving that one would lose the
    // original, so the first backup has to survive.
    require(readAll(backup) == kOriginal, "the second set replaced the backup");
    tool({"restore"});
    require(readAll("/etc/resolv.conf") == kOriginal, "after set, set, restore: " + readAll("/etc/resolv.conf"));

    // Invalid addresses change nothing at all.
    tool({"set", "dns=300.1.1.1"});
    // 300 does not fit in an octet, whose limit is 255. The call to tool also demands that such an
    // address is turned down quietly, with exit status 0.
    require(readAll("/etc/resolv.conf") == kOriginal, "an invalid address reached resolv.conf");
    require(!fs::exists(backup), "an invalid address made a backup");
}

// No IPv4 default route (only loopback in the namespace), so no service is primary.
void routelessScenario() {
    const fs::path backup = fs::path("/var/lib") / platform::BundleInfo::identifier / "resolv.conf.backup";
    auto store = platform::DynamicStore::create("tests", {}, {platform::DynamicStore::systemStorePath(), true});
    const std::string I = dnsmanager::OpenVPNHelperDNSManager::toolIdentifier;
    const json original{{"ServerAddresses", {"192.0.2.53"}}, {"SearchDomains", {"corp.example"}}};

    tool({"set", "dns=10.8.0.1", "tun0", "1500", "1553", "10.8.0.6", "10.8.0.5", "init"});
    const std::string tunnelFile = readAll("/etc/resolv.conf");
    require(tunnelFile.find("nameserver 10.8.0.1\n") != std::string::npos, "after set resolv.conf reads: " + tunnelFile);
    auto all = store->copyAll();
    // contains asks without adding the key, which operator[] would do.
    require(!all.contains("State:/Network/Global/IPv4"), "a primary service was published without a default route");
    // The original settings must reach the global backup even though no primary service exists to
    // read them from.
    require(all["State:/Network/" + I + "/GlobalDNSBackup"] == original,
            "global backup: " + all["State:/Network/" + I + "/GlobalDNSBackup"].dump());

    tool({"restore", "tun0", "1500", "1553", "10.8.0.6", "10.8.0.5", "init"});
    require(readAll("/etc/resolv.conf") == kOriginal, "after restore resolv.conf reads: " + readAll("/etc/resolv.conf"));
    require(!fs::exists(backup), "the backup is left behind");

    // openvpn restarted without its down script: the restore still gives back the first state.
    tool({"set", "dns=10.8.0.1"});
    tool({"set", "dns=10.9.0.1"});
    tool({"restore"});
    require(readAll("/etc/resolv.conf") == kOriginal, "after set, set, restore: " + readAll("/etc/resolv.conf"));
    // Searches keys and values alike: a key may be gone while another entry still holds settings
    // that name the tool's identifier.
    for (const auto& [key, value] : store->copyAll()) {
        require(key.find(I) == std::string::npos, "left in the store: " + key);
        require(value.dump().find(I) == std::string::npos, "the tunnel's settings are left in " + key);
    }
}

// A program started in the background inside the child's namespaces, killed when the
// object goes.
class Background {
public:
    // Returns right after the fork, before the program is ready, so callers must wait for a sign
    // of life. A failed execv shows up only as that wait running out.
    explicit Background(std::vector<std::string> arguments) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (auto& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
    }
    // Also runs when require throws, as the stack unwinds to the catch in inPrivateSystem, so a
    // failed scenario leaves no daemon behind. The waitpid reaps the killed process.
    ~Background() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same pid a second time, when it may already belong to
    // another process.
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

private:
    pid_t pid_ = -1;
};

// Waits (bounded) for a file to appear.
bool appears(const fs::path& path) {
    // 200 rounds of 50 ms make a limit of about 10 seconds. The check after the loop still counts
    // a file that came during the last sleep.
    for (int i = 0; i < 200 && !fs::exists(path); ++i) ::usleep(50 * 1000);
    return fs::exists(path);
}

// A stand-in for systemd-resolved on a private system bus: it takes resolved's bus name
// and records the link calls the bridge makes.
const char* kResolvedStandIn = R"(import sys, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
log = open(sys.argv[1], 'a', buffering=1)
M = 'org.freedesktop.resolve1.Manager'
class Manager(dbus.service.Object):
    @dbus.service.method(M, in_signature='ia(iay)')
    def SetLinkDNS(self, link, servers):
        log.write('SetLinkDNS %d %s\n' % (link, ' '.join('%d:%s' % (f, '.'.join(str(int(b)) for b in a)) for f, a in servers)))
    @dbus.service.method(M, in_signature='ia(sb)')
    def SetLinkDomains(self, link, domains):
        log.write('SetLinkDomains %d %s\n' % (link, ' '.join('%s:%d' % (d, r) for d, r in domains)))
    @dbus.service.method(M, in_signature='ib')
    def SetLinkDefaultRoute(self, link, on):
        log.write('SetLinkDefaultRoute %d %d\n' % (link, on))
    @dbus.service.method(M, in_signature='i')
    def RevertLink(self, link):
        log.write('RevertLink %d\n' % link)
bus = dbus.SystemBus()
name = dbus.service.BusName('org.freedesktop.resolve1', bus)
manager = Manager(bus, '/org/freedesktop/resolve1')
open(sys.argv[2], 'w').write('ready')
GLib.MainLoop().run()
)";

void resolvedScenario(const fs::path& folder) {
    // /run is an empty tmpfs at this point, so the folders for both sockets have to be made first.
    fs::create_directories("/run/dbus");
    fs::create_directories("/run/systemd/resolve");
    // The service's own socket says that it runs (the tool only looks for it).
    std::ofstream("/run/systemd/resolve/io.systemd.Resolve");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(folder / "bus.conf") << testsupport::busConfig("system", "unix:path=/run/dbus/system_bus_socket");
    std::ofstream(folder / "resolved.py") << kResolvedStandIn;
    Background bus({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (folder / "bus.conf").string()});
    require(testsupport::busListens("/run/dbus/system_bus_socket"), "the private system bus did not start");
    const fs::path calls = folder / "calls.log";
    Background resolved({"/usr/bin/python3", (folder / "resolved.py").string(), calls.string(), (folder / "ready").string()});
    // The script writes this file after it has taken the bus name and exported its object, so the
    // tool cannot call too early.
    require(appears(folder / "ready"), "the resolved stand-in did not start");
    const std::string link = std::to_string(::if_nametoindex("vdns0"));

    tool({"set", "tun0", "1500"},
         {{"foreign_option_1", "dhcp-option DNS 10.8.0.1"}, {"foreign_option_2", "dhcp-option DNS fd00::53"}});
    // 2 and 10 are AF_INET and AF_INET6. fd00::53 is sixteen bytes, fd = 253 first, zeros between
    // and 0x53 = 83 last. The domain "." with flag 1 routes all names to this link, which is vdns0
    // and not tun0.
    require(readAll(calls) == "SetLinkDNS " + link + " 2:10.8.0.1 10:253.0.0.0.0.0.0.0.0.0.0.0.0.0.0.83\n"
                              "SetLinkDomains " + link + " .:1\n"
                              "SetLinkDefaultRoute " + link + " 1\n",
            "after set resolved was told: " + readAll(calls));
    require(readAll("/etc/resolv.conf") == kOriginal, "resolv.conf was rewritten although resolved runs");

    tool({"restore"});
    // The log keeps growing, so only its end is compared.
    require(readAll(calls).ends_with("RevertLink " + link + "\n"), "after restore resolved was told: " + readAll(calls));
    require(!fs::exists(fs::path("/var/lib") / platform::BundleInfo::identifier / "resolved.link"),
            "the touched link is still recorded");
}

// Runs the scenario in a forked child inside its private system and returns the first failure.
std::string inPrivateSystem(const fs::path& resolvFile, const std::function<void()>& scenario,
                            bool withDefaultRoute = true) {
    // The pipe carries the verdict: "ok", the first failure's text, or nothing if the child died
    // before it could write.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string failure;
        try {
            enterPrivateSystem(resolvFile, withDefaultRoute);
            scenario();
        } catch (const ChildFailure& f) {
            failure = f.message;
        } catch (const std::exception& e) {
            // An exception leaving this block would carry the forked copy on into the rest of the
            // test program.
            failure = e.what();
        }
        if (failure.empty()) failure = "ok";
        [[maybe_unused]] auto written = ::write(pipeFds[1], failure.data(), failure.size());
        _exit(0);
    }
    ::close(pipeFds[1]);
    std::string failure;
    char buffer[1024];
    // Reads until end of file, which comes only because the parent closed its own write end above.
    // Reading before waitpid keeps a long message from blocking the child.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    return failure == "ok" ? std::string() : (failure.empty() ? std::string("the child died") : failure);
}

class ResolverNamespaceTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root for a private mount and network namespace";
        }
        // The stream closes when SetUp returns, so the content is on disk before a test forks.
        std::ofstream out(resolvFile, std::ios::binary);
        out << kOriginal;
    }

    testsupport::TempHome home;
    // Must stay below home, since members are initialized in order of declaration and this one
    // uses home.path().
    fs::path resolvFile = home.path() / "resolv.conf";
};

TEST_F(ResolverNamespaceTest, ResolvConfFollowsSetAndRestore) {
    EXPECT_EQ(inPrivateSystem(resolvFile, [&] { resolvConfScenario(resolvFile); }), "");
    // The namespaces went with the child; the real file was never touched.
    EXPECT_EQ(readAll(resolvFile), kOriginal);
}

TEST_F(ResolverNamespaceTest, RestoreAfterSetWithoutDefaultRouteGivesBackResolvConf) {
    EXPECT_EQ(inPrivateSystem(resolvFile, routelessScenario, false), "");
    EXPECT_EQ(readAll(resolvFile), kOriginal);
}

TEST_F(ResolverNamespaceTest, SystemdResolvedGetsTheServersOnThePrimaryLink) {
    // Checked before the fork, because a skip inside the child would not reach gtest here.
    if (!fs::exists("/usr/bin/dbus-daemon") || std::system("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs dbus-daemon and python3-dbus with python3-gi for the resolved stand-in";
    }
    EXPECT_EQ(inPrivateSystem(resolvFile, [&] { resolvedScenario(home.path()); }), "");
}

} // namespace
