/*
 * Builds a throwaway installation around one long-lived holder process and drives the desktop
 * program in it. SetUp starts the holder, whose mount and network namespaces everything later
 * joins by its pid, then the daemons, then velmora-local; TearDown undoes this roughly backwards.
 * Commands are built as argument lists, asMember() wrapped by inside(), so the holder must be
 * alive before either a daemon or the program starts. Results come back through output files in
 * folder_, the namespace's files through /proc/<pid>/root, and the program's progress through its
 * log. The window helpers click at fixed offsets from a frame and then poll the log or the window
 * list to learn whether the click worked.
 */
#include "FirstRunScenario.h"

#include "AlwaysOnVPNHelper/FirewallPlan.h"
#include "platform/system/CodeSignValidator.h"

#include "testsupport/Command.h"
#include "testsupport/LabHost.h"
#include "testsupport/LabNetwork.h"
#include "testsupport/LabResolver.h"
#include "testsupport/LocalLab.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::Command;

namespace velmora::scenario {

namespace {

// The daemons as their units start them (ExecStart= names the program alone); their log
// lines also go to standard error, for a failure's report.
const std::vector<std::string> daemonNames{"com.quillon.macos.crewvane.helper", "com.quillon.macos.crewvane.tunnels",
                                           "com.quillon.macos.crewvane.assistant"};

// Sets up the namespace's view: the install where the build expects it (none to mount when
// the programs are taken from an install already in place), private layers over what the
// daemons and the group change, what systemd's RuntimeDirectory= and StateDirectory= would
// make (as scripts/run.sh does without systemd), then waits.
constexpr const char* holderScript = R"sh(set -eu
folder=$1 prefix=$2 group=$3
if [ -n "$prefix" ]; then mount --bind "$folder/prefix" "$prefix"; fi
for top in etc run var/lib; do
  layer="$folder/layers/$(echo "$top" | tr / -)"
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=/$top,upperdir=$layer/upper,workdir=$layer/work" "/$top"
done
getent group velmora >/dev/null || groupadd --system velmora
usermod -aG velmora nobody
# The program's own group, as the packages make it, and the installed program set-group-id to
# it (an install in place already is: the test checked it).
if [ -n "$prefix" ]; then
  getent group "$group" >/dev/null || groupadd --system "$group"
  chown "root:$group" "$prefix/bin/Velmora"
  chmod 2755 "$prefix/bin/Velmora"
fi
app=com.quillon.macos.crewvane
install -d -m 0755 "/run/$app.helper" "/run/$app.tunnels" "/run/$app.assistant"
install -d -m 0700 "/var/lib/$app" "/var/lib/$app.tunnels" "/var/lib/$app.assistant"
# A ping from an ordinary user: ICMP echo sockets for every group, in this namespace only.
sysctl -qw "net.ipv4.ping_group_range=0 2147483647"
echo ready
exec sleep 3000
)sh";

// The prefix of an install already in place (a package's, /usr) whose programs the scenario
// takes as they stand; none when this build is to be installed for the run.
std::optional<std::string> installedPrefix() {
    const char* value = std::getenv("VELMORA_SCENARIO_INSTALLED_PREFIX");
    // Set but empty counts the same as unset, so a caller may pass the variable through blank:
    // "/usr" gives "/usr", "" gives none.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Made for polling: a folder that is not there yet sets the error code and yields no entries, so
// the answer is false rather than an exception.
bool hasSocket(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_socket(ec)) return true;
    }
    return false;
}

} // namespace

// Every skip comes before folder_ is set. GoogleTest still calls TearDown after a skip, and
// stopEverything() then returns at the empty folder_ before it removes any lab leftovers.
void FirstRunScenario::SetUp() {
    XvfbSessionTest::SetUp();
    // A skip or a fatal assertion in the base class only returns from the base's SetUp, so both
    // states have to be asked for here or the set-up would carry on without a session.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"/usr/bin/unshare", "/usr/bin/nsenter", "/usr/bin/curl", "/usr/bin/ping", "/usr/sbin/openvpn",
                             "/usr/sbin/groupadd", "/usr/sbin/usermod"}) {
        if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/net/tun";
    const auto installed = installedPrefix();
    // cmake is looked up on PATH, unlike the tools above, and only when this run installs the
    // build itself; with an install in place it is not needed.
    if (!installed && Command::run({"sh", "-c", "command -v cmake >/dev/null"}).exitCode != 0) {
        GTEST_SKIP() << "needs cmake for the install";
    }
    // stopEverything() hands the same network options to removeLeftovers(), so a living run has to
    // be ruled out before folder_ is set and that cleanup comes within reach.
    if (testsupport::LabNetwork::anotherRunIsAlive(testsupport::LocalLab::networkOptions())) {
        GTEST_SKIP() << "another velmora-local runs here";
    }

    // mkdtemp() writes the chosen name over the X's, so this must be a writable string and holds
    // the real path only after the call.
    std::string pattern = "/tmp/velmora-scenario-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // From here on TearDown cleans up, since a non-empty folder_ is its sign that there is
    // something to remove. mkdtemp() leaves the folder 0700; mode 0711 lets the member pass
    // through to a path it knows without listing what lies there.
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0711);

    // An install in place is taken where it stands, and this build is installed into a
    // temporary prefix (as the package build installs it) that the private mounts lay over
    // the prefix it was configured with.
    prefix_ = installed.value_or(VELMORA_INSTALL_PREFIX);
    // Two names for one install: `programs` is where the files can be checked from outside the
    // namespace, prefix_ where they stand inside it. With an install at /usr both are /usr;
    // otherwise `programs` is folder_/prefix, and the configured prefix shows these files only
    // once the holder has bind-mounted them.
    const fs::path programs = installed ? fs::path(*installed) : folder_ / "prefix";
    if (!installed) {
        auto install = Command::run({"cmake", "--install", VELMORA_BUILD_DIR, "--prefix", (folder_ / "prefix").string()});
        ASSERT_EQ(install.exitCode, 0) << "cmake --install into a temporary prefix failed:\n" << install.output;
    }
    // Checked ahead of any start, so a program left out of the install is named here instead of
    // showing up later as a socket that never opened.
    for (const auto& name : daemonNames) {
        ASSERT_TRUE(fs::exists(programs / "libexec" / "velmora" / name)) << name << " is not installed in " << programs;
    }
    ASSERT_TRUE(fs::exists(programs / "bin" / "Velmora")) << "Velmora is not installed in " << programs;
    // The daemons serve the program by its group: installed in place, it must stand as the
    // packages leave it (this build's install is set so inside the namespace, below).
    if (installed) {
        // The entry belongs to the C library and may be overwritten by the next group lookup, so
        // it is read right away and not kept.
        const auto* group = ::getgrnam(platform::CodeSignValidator::programGroupName);
        ASSERT_NE(group, nullptr) << "no group " << platform::CodeSignValidator::programGroupName;
        struct stat program {};
        ASSERT_EQ(::stat((programs / "bin" / "Velmora").c_str(), &program), 0);
        // Owner and group are expectations, so both mismatches get reported; the mode below is an
        // assertion and ends the set-up.
        EXPECT_EQ(program.st_uid, 0u) << "Velmora is not root's";
        EXPECT_EQ(program.st_gid, group->gr_gid) << "Velmora's group is not " << platform::CodeSignValidator::programGroupName;
        // The mask drops the file type and keeps the permission bits with set-user-id,
        // set-group-id and sticky: a regular file's 0102755 becomes 02755 and passes, while 0755
        // or 06755 fails.
        ASSERT_EQ(program.st_mode & 07777, 02755u) << "Velmora is not set-group-id 2755";
    }

    // ip, unshare and bash each replace themselves with the next program, and the script ends in
    // `exec sleep`, so the pid that inside() targets stays the one living in the namespaces.
    // Private propagation keeps the script's mounts from reaching the host. "holder" fills $0,
    // which makes the folder $1; an empty $2 tells the script to mount no prefix and to leave the
    // installed program's group alone. The sleep lasts 3000 s, so a test has 50 minutes before the
    // holder ends by itself.
    holder_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/ip", "netns", "exec", network->name(), "/usr/bin/unshare", "--mount", "--propagation",
                                 "private", "/bin/bash", "-c", holderScript, "holder", folder_.string(),
                                 installed ? std::string() : std::string(VELMORA_INSTALL_PREFIX),
                                 platform::CodeSignValidator::programGroupName},
        std::map<std::string, std::string>{}, folder_ / "holder.out");
    // The wait also ends when the holder exits: the script runs under `set -e`, so a refused mount
    // is reported at once with its output and not after 30 s. The next assertion tells the two
    // endings apart.
    ASSERT_TRUE(waitFor([&] { return holder_->output().find("ready") != std::string::npos || !holder_->isRunning(); }, 30s));
    ASSERT_NE(holder_->output().find("ready"), std::string::npos) << "the private mounts failed:\n" << holder_->output();

    // A failed assertion inside startDaemon() returns only from startDaemon(), so the wrapper is
    // what stops the set-up here. Each daemon has its socket open before the next one starts.
    for (const auto& name : daemonNames) {
        ASSERT_NO_FATAL_FAILURE(startDaemon(name));
    }

    // velmora-local writes the setting for the member into the member's home.
    setting_ = home.path() / "local-service.json";
    // Started without asMember(), so it keeps the test's own user, and told to give the setting
    // file to 65534:65534, the member's number serving as both user and group.
    pid_t pid = Command::spawn(inside({VELMORA_LOCAL_PROGRAM, "--setting", setting_.string(), "--owner",
                                       std::to_string(memberUid) + ":" + std::to_string(memberUid)}),
                               folder_ / "velmora-local.out");
    ASSERT_GT(pid, 0) << "cannot start velmora-local";
    // Kept before the wait below, so a service that never gets ready is still stopped by
    // stopEverything(), and only after the check above, so a failed spawn leaves nothing to stop.
    local_ = pid;
    // The line end is part of the search, so a half-written line does not count. serviceOutput()
    // reads the file afresh at each poll.
    ASSERT_TRUE(waitFor([&] { return serviceOutput().find("READY\n") != std::string::npos; }, 120s))
        << "velmora-local did not come up:\n" << serviceOutput();
    ASSERT_FALSE(printed("Organization:").empty()) << serviceOutput();
}

void FirstRunScenario::startDaemon(const std::string& name) {
    // The path as seen inside the namespace. The shell gets it as $0 and replaces itself with it
    // after setting the umask, so the pid recorded below is the daemon's own and a stop signal
    // reaches it without a shell in between.
    const auto program = prefix_ + "/libexec/velmora/" + name;
    // A daemon started again appends to the same file.
    // As installed, without the test program's private home: the daemons' stores, and the
    // resolver file a tunnel writes, are the namespace's own (its private layers).
    pid_t pid = Command::spawn(inside({"/usr/bin/env", "-u", "VELMORA_HOME", "/bin/sh", "-c", "umask 077; exec \"$0\" --log-stderr",
                                       program}),
                               folder_ / (name + ".out"));
    ASSERT_GT(pid, 0) << "cannot start " << name;
    // Recorded before the wait for the socket, so a daemon that starts but never listens is still
    // stopped at the end. A restart appends a second entry; the older one stays with pid 0.
    daemons_.emplace_back(name, pid);
    // The namespace has its own layer over /run, so the socket does not appear in the host's /run.
    // The holder's root link under /proc gives the view from inside without entering the
    // namespace.
    const fs::path run = fs::path("/proc") / std::to_string(holder_->pid()) / "root" / "run" / name;
    ASSERT_TRUE(waitFor([&] { return hasSocket(run); }, 20s))
        << name << " did not open its socket in /run/" << name << "\n" << daemonLogs();
}

// A stopped entry keeps its place with pid 0. That stops a later call, or stopEverything(), from
// signalling a number the system may have given to another process. After one restart the list
// holds {name, 0} and {name, new pid}, and only the second is acted on.
void FirstRunScenario::stopDaemon(const std::string& name) {
    for (auto& [daemon, pid] : daemons_) {
        if (daemon != name || pid <= 0) continue;
        Command::stop(pid, 30s);
        pid = 0;
    }
    // What the unit's RuntimeDirectory= would take with it when the daemon stops.
    const fs::path run = fs::path("/proc") / std::to_string(holder_->pid()) / "root" / "run" / name;
    std::error_code ec;
    // Only the contents go; the folder itself was made once by the holder's script and is needed
    // again. A socket left here would satisfy hasSocket() at once, and startDaemon() would return
    // before the new process listens.
    for (const auto& entry : fs::directory_iterator(run, ec)) fs::remove_all(entry.path(), ec);
}

// One daemon at a time: each is back with its socket open before the next one is stopped, so the
// other two are up during each restart.
void FirstRunScenario::restartDaemons() {
    for (const auto& name : daemonNames) {
        stopDaemon(name);
        ASSERT_NO_FATAL_FAILURE(startDaemon(name));
    }
}

// The program goes first, while its daemons and the display still stand. The session of the base
// class goes last, because the holder and all that joined it use its network namespace.
void FirstRunScenario::TearDown() {
    velmora.reset();
    stopEverything();
    XvfbSessionTest::TearDown();
}

// Copes with a set-up that broke off at any point, since each part is stopped only if it was
// started.
void FirstRunScenario::stopEverything() {
    if (local_) {
        // It removes its lab (namespace, link, run folder) before it ends.
        Command::stop(*local_, 60s);
        local_.reset();
    }
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
        // Newest first, the reverse of the start order; entries with pid 0 were already stopped by
        // stopDaemon().
        if (it->second > 0) Command::stop(it->second, 30s);
    }
    daemons_.clear();
    // The mount namespace ends with its last process.
    if (holder_) {
        holder_->stop(5s);
        holder_.reset();
    }
    if (folder_.empty()) return;
    // Whatever a failed run left of the lab goes now, so the next test starts clean.
    auto left = testsupport::LabNetwork::removeLeftovers(testsupport::LocalLab::networkOptions());
    // Leftovers are removed and still fail the test, since velmora-local should have cleared its
    // own lab on the stop above. As an expectation it does not keep the folder below from being
    // removed.
    EXPECT_TRUE(left.empty()) << "velmora-local left " << left.size() << " thing(s) behind";
    std::error_code ec;
    // Has to follow the holder's end: the upper and work folders of the private layers lie in here
    // and are in use while the namespace lives.
    fs::remove_all(folder_, ec);
    EXPECT_FALSE(fs::exists(folder_)) << ec.message();
    // A second call now returns at the check above.
    folder_.clear();
}

// Runs nothing; it only puts nsenter in front of the command. The closing "--" keeps the command's
// own options from being read as nsenter's. holder_ must be set and running.
std::vector<std::string> FirstRunScenario::inside(std::vector<std::string> command) const {
    // --root: entering a mount namespace puts a process at the namespace's own root, which
    // is not the holder's where the test runs in a changed root (a package's throwaway root).
    std::vector<std::string> full{"/usr/bin/nsenter", "--target", std::to_string(holder_->pid()), "--mount", "--net", "--root",
                                  "--"};
    full.insert(full.end(), command.begin(), command.end());
    return full;
}

// Goes inside inside(), as inside(asMember(...)): nsenter needs root to enter the namespaces, so
// the user may change only after that. --reset-env drops the caller's environment, so any variable
// the command needs must be set by an `env` within the command itself.
std::vector<std::string> FirstRunScenario::asMember(std::vector<std::string> command, bool inGroup) const {
    // --init-groups reads the group file of the namespace, where the member is in "velmora".
    const auto uid = std::to_string(memberUid);
    std::vector<std::string> full{"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid,
                                  inGroup ? "--init-groups" : "--clear-groups", "--inh-caps=-all", "--reset-env", "--"};
    full.insert(full.end(), command.begin(), command.end());
    return full;
}

// May be called again in one test: the home and its stored settings stay, while the runtime folder
// is created only if it is missing.
std::unique_ptr<testsupport::ChildProcess> FirstRunScenario::startInstalledVelmora(const std::string& output, bool inGroup) {
    const fs::path runtime = home.path() / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // Repeated at each start so that whatever root has written into the home since, the runtime
    // folder included, belongs to the member before the program opens it.
    Command::check({"/bin/chown", "-R", "65534:65534", home.path().string()});
    const std::string h = home.path().string();
    // Variables travel as arguments of `env`, and the map given to ChildProcess stays empty,
    // because setpriv's --reset-env would discard anything set outside it.
    std::vector<std::string> command{"/usr/bin/env",
                                     "HOME=" + h,
                                     "XDG_DATA_HOME=" + h + "/.local/share",
                                     "XDG_CONFIG_HOME=" + h + "/.config",
                                     // Where logs() reads the program's log files.
                                     "XDG_STATE_HOME=" + h + "/state",
                                     "XDG_CACHE_HOME=" + h + "/.cache",
                                     "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "VELMORA_LOCAL_SERVICE=" + setting_.string(),
                                     "DISPLAY=" + display,
                                     "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
                                     "QT_QPA_PLATFORM=xcb",
                                     // The namespace's link is virtual; the program takes it for a wired network.
                                     "VELMORA_WIRED_LINKS=xvfb0",
                                     "PATH=/usr/local/bin:/usr/bin:/bin"};
    // A sanitizer build's leak scan after main returns is not the program's own time to end.
    // (Set-group-id, the program cannot read these options; it turns the scan off itself.)
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Sanitizer options are read left to right and the last one wins, so appending overrides a
    // detect_leaks from the caller: "abort_on_error=1" becomes "abort_on_error=1:detect_leaks=0".
    // With nothing set, the leading colon is harmless.
    command.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    if (const char* ubsan = std::getenv("UBSAN_OPTIONS")) command.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
    command.push_back(installedProgram());
    return std::make_unique<testsupport::ChildProcess>(inside(asMember(command, inGroup)), std::map<std::string, std::string>{},
                                                       home.path() / output);
}

// Takes the first occurrence of the label, skips blanks and reads to the end of the line:
// "Password:  abc\n" gives "abc". A label not printed yet gives "", as does one followed straight
// by a line end.
std::string FirstRunScenario::printed(const std::string& label) const {
    auto text = serviceOutput();
    auto at = text.find(label);
    if (at == std::string::npos) return "";
    at = text.find_first_not_of(' ', at + label.size());
    return text.substr(at, text.find('\n', at) - at);
}

// Both requests run even if the first fails, so the report names everything that was missing. Ping
// succeeds when at least one of its three echoes is answered. The TCP request is judged by the
// lab's answer text and not by curl's exit code, so some other server on that port does not count.
std::string FirstRunScenario::reachAsMember(const std::string& address) const {
    const auto ping = Command::run(inside(asMember({"/usr/bin/ping", "-n", "-c", "3", "-W", "2", address})));
    const auto http = Command::run(inside(asMember({"/usr/bin/curl", "-sS", "--max-time", "3",
                                                    "http://" + address + ":" + std::to_string(testsupport::LabHost::port) + "/lab"})));
    std::string missing;
    if (ping.exitCode != 0) missing += "ping of " + address + " unanswered: " + ping.output + "\n";
    if (http.output.find(testsupport::LabHost::answer) == std::string::npos) {
        missing += "TCP request to " + address + " unanswered: " + http.output + "\n";
    }
    return missing;
}

std::string FirstRunScenario::lookUpThroughTheTunnelAsMember() const {
    const fs::path root = fs::path("/proc") / std::to_string(holder_->pid()) / "root";
    // Read through the holder's root, because the tunnel's resolver is written to the namespace's
    // own /etc. The first nameserver line decides.
    const auto resolvConf = Command::readFile(root / "etc" / "resolv.conf");
    std::smatch found;
    if (!std::regex_search(resolvConf, found, std::regex(R"(nameserver\s+(\S+))"))) {
        return "no resolver in /etc/resolv.conf:\n" + resolvConf;
    }
    const std::string resolver = found[1];
    // The member's own route to it (a Ferrowave tunnel takes its member's traffic alone).
    const auto route = Command::run(inside({"/usr/sbin/ip", "route", "get", resolver, "uid", std::to_string(memberUid)})).output;
    std::smatch device;
    if (!std::regex_search(route, device, std::regex(R"( dev (\S+))"))) return "no route to the resolver " + resolver + ": " + route;
    const std::string link = device[1];
    // rfind() with position 0 is a prefix test: "tun0" passes, "eth0" is reported together with
    // the route and the resolver file.
    if (link.rfind("tun", 0) != 0 && link.rfind("ferrowave", 0) != 0 && link.rfind("ipsec", 0) != 0) {
        return "the resolver " + resolver + " is reached through " + link + ", not a tunnel:\n" + route + resolvConf;
    }
    // The rules pass through a file in folder_, which has the same path inside the namespace
    // because the layers cover only /etc, /run and /var/lib. Each call overwrites the last rules.
    auto nft = [&](const std::string& rules) {
        const auto file = folder_ / "dns-path.nft";
        Command::writeFile(file, rules, 0600);
        return Command::run(inside({"/usr/sbin/nft", "-f", file.string()}));
    };
    // The namespace's DNS packets by link, counted ahead of every filter.
    const std::string counters = "velmora_scenario_dns";
    // The order of the two rules matters: packets() tells them apart by position, the tunnel's
    // link first and every other link second. They only count, without a verdict, so the traffic
    // goes on as before.
    if (auto made = nft("table inet " + counters + " {\n\tchain output {\n\t\ttype filter hook output priority -300; policy accept;\n"
                        "\t\tmeta l4proto { tcp, udp } th dport 53 oifname \"" + link + "\" counter\n"
                        "\t\tmeta l4proto { tcp, udp } th dport 53 oifname != \"" + link + "\" counter\n\t}\n}\n");
        made.exitCode != 0) {
        return "no DNS counters: " + made.output;
    }
    // Gives {through the tunnel, through other links}, or {-1, -1} when the table does not list
    // exactly two counters. A failed reading cannot pass as success: if both readings fail, -1 is
    // not above -1 and the first check reports it; if only one fails, at least one of the two
    // checks does.
    auto packets = [&] {
        const auto text = Command::run(inside({"/usr/sbin/nft", "list", "table", "inet", counters})).output;
        std::vector<long> counts;
        static const std::regex counter(R"(counter packets (\d+))");
        for (std::sregex_iterator it(text.begin(), text.end(), counter), end; it != end; ++it) counts.push_back(std::stol((*it)[1]));
        return counts.size() == 2 ? std::pair{counts[0], counts[1]} : std::pair{-1L, -1L};
    };
    // The kill switch's rules as the always-on helper writes them, in a table of this test's
    // own (a drop in any table is final), for the tunnel's link and the lab's gateway.
    const std::string killSwitch = "velmora_scenario_killswitch";
    auto rules = alwayson::FirewallPlan::make({testsupport::LocalLab::networkOptions().subnet + ".1"}, link);
    std::string problems;
    // The first pass runs without the rules, so a lookup that already fails there is not blamed on
    // the kill switch.
    for (const bool on : {false, true}) {
        const std::string when = on ? " with the kill switch on" : "";
        if (on) {
            if (!rules) return problems + "no kill-switch rules for " + link;
            // The name is replaced throughout the transaction, so it touches only the test's own
            // table, and the delete at the end takes out exactly what was loaded here.
            auto text = std::regex_replace(rules->nftTransaction(), std::regex(alwayson::FirewallPlan::tableName), killSwitch);
            if (auto applied = nft(text); applied.exitCode != 0) {
                problems += "the kill switch's rules were refused: " + applied.output;
                break;
            }
        }
        // Counters keep adding up over both passes, so only the difference counts: {2, 0} before
        // and {4, 0} after is good, {4, 1} means one packet left elsewhere.
        const auto before = packets();
        const auto lookup =
            Command::run(inside(asMember({"/usr/bin/timeout", "20", "/usr/bin/getent", "ahostsv4", testsupport::LabResolver::labName})));
        const auto after = packets();
        // getent prints the address first and then a blank. The blank in the comparison matters:
        // without it an address ending in .10 would pass for .1.
        if (lookup.output.rfind(testsupport::LocalLab::networkOptions().subnet + ".1 ", 0) != 0) {
            problems += std::string("the lookup of ") + testsupport::LabResolver::labName + when + " failed: " + lookup.output + "\n";
        }
        if (after.first <= before.first) problems += "no DNS packet" + when + " crossed " + link + "\n";
        if (after.second != before.second) problems += "DNS packets" + when + " left through another link than " + link + "\n";
    }
    // Also reached when the rules were refused; deleting a table that does not exist merely fails,
    // and that result is ignored.
    Command::run(inside({"/usr/sbin/nft", "delete", "table", "inet", killSwitch}));
    Command::run(inside({"/usr/sbin/nft", "delete", "table", "inet", counters}));
    return problems;
}

std::string FirstRunScenario::preferTechnology(const std::string& technology) const {
    fs::path database;
    std::error_code ec;
    // This is the folder startInstalledVelmora() gives as XDG_DATA_HOME. The error code turns a
    // folder that does not exist into an empty search, which the check below reports.
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / ".local" / "share", ec)) {
        if (entry.path().filename() == "default.realm") database = entry.path();
    }
    if (database.empty()) return "no default.realm under " + (home.path() / ".local" / "share").string();
    // As the member, whose files the database and its journal stay.
    constexpr const char* script = R"py(import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
changed = db.execute('UPDATE "RLMUserSettings" SET "preferredProtocol" = ?', (sys.argv[2],)).rowcount
db.commit()
print("changed", changed)
sys.exit(0 if changed > 0 else 1)
)py";
    // The path and the technology go in as arguments, the latter bound to the "?", so neither
    // needs quoting. The update has no WHERE and changes every settings row; with no row at all
    // the script exits 1, so an empty table is reported as a failure.
    auto result = Command::run({"/usr/bin/timeout", "20", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "--", "/usr/bin/python3", "-c", script, database.string(), technology});
    return result.exitCode == 0 ? "" : "the settings were not changed: " + result.output;
}

std::string FirstRunScenario::clickStatusMenu(const std::string& label, int* exitCode) const {
    // Aimed at the item registered last, so after a restart of the program the click goes to the
    // new one. A script that hangs is ended after 20 s, and timeout then gives exit code 124.
    auto result = Command::run({"/usr/bin/timeout", "20", "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "--", "/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "/usr/bin/python3",
                                VELMORA_STATUS_MENU_CLICK, lastRegisteredItem(), label});
    if (exitCode) *exitCode = result.exitCode;
    return result.output;
}

// Later lines override earlier ones: after "registered :1.5" and "registered :1.9" the result is
// ":1.9". Lines with another first word, or without a second one, are passed over.
std::string FirstRunScenario::lastRegisteredItem() const {
    std::istringstream lines(watcher->output());
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, name;
        if (words >> word >> name && word == "registered") last = name;
    }
    return last;
}

std::size_t FirstRunScenario::launches() const {
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    };
    // The smaller count is the number of starts with both signs: with two registrations and one
    // finished launch the result is 1, so a caller waiting for 2 waits for the slower of the two.
    return std::min(count(watcher->output(), "registered "), count(logs(), "[DeepLinkManager] did finish launching"));
}

std::string FirstRunScenario::daemonLogs() const {
    std::string text;
    for (const auto& name : daemonNames) text += "--- " + name + "\n" + Command::readFile(folder_ / (name + ".out"));
    return text;
}

// failedAt() calls this while building a report, so an exception must not get out and lose it; a
// missing picture is instead recorded as a non-fatal failure.
void FirstRunScenario::shoot(const std::string& step) const {
    try {
        screenshot("root", step);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "no screenshot of " << step << ": " << error.what();
    }
}

std::string FirstRunScenario::serviceOutput() const { return Command::readFile(folder_ / "velmora-local.out"); }

std::string FirstRunScenario::scenarioDiagnostics() const {
    return diagnostics() + "--- velmora-local\n" + serviceOutput() + daemonLogs();
}

// The lambda keeps the last list it saw, and the return line judges that list again, so a timeout
// gives "". Passing "" as `other` accepts any window. The anchored pattern leaves out titles that
// merely contain the name.
std::string FirstRunScenario::soleWindow(const std::string& other, std::chrono::milliseconds limit) const {
    std::vector<std::string> windows;
    waitFor([&] { return (windows = visibleWindows("^Velmora$")).size() == 1 && windows.front() != other; }, limit);
    return windows.size() == 1 && windows.front() != other ? windows.front() : "";
}

// A window can vanish between being found and being measured; turning the exception into an empty
// result lets polling callers simply try again.
std::optional<xvfb::XvfbSessionTest::Geometry> FirstRunScenario::frameOf(const std::string& window) const {
    try {
        return geometry(window);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<xvfb::XvfbSessionTest::Geometry> FirstRunScenario::soleFrame() const {
    auto windows = visibleWindows("^Velmora$");
    if (windows.size() != 1) return std::nullopt;
    return frameOf(windows.front());
}

bool FirstRunScenario::waitForGatewayList(std::chrono::milliseconds limit) const {
    const auto listed = [&] {
        const std::string text = logs();
        // The last occurrences are compared, because the account may change state more than once:
        // "inactive" at 500 and "Disconnected" at 900 passes, a further "inactive" at 1200 does
        // not. Without any "inactive" line, "Disconnected" alone is enough.
        const auto disconnected = text.rfind("[AppStateManager] Disconnected");
        const auto inactive = text.rfind("[AppStateManager] Account is inactive");
        return text.find("[ServerBundlesUpdateManager] Server bundles has been updated") != std::string::npos &&
               disconnected != std::string::npos && (inactive == std::string::npos || disconnected > inactive);
    };
    if (!waitFor(listed, limit)) return false;
    std::optional<Geometry> last;
    // A second wait with the full limit again, so the whole call may take up to about twice
    // `limit`.
    return waitFor(
        [&] {
            auto shown = soleFrame();
            // The first look never settles, having nothing to compare with. Heights 400, 520, 520
            // at one width settle on the third look, about a second after the second. A popover
            // that is gone for one look clears `last`, and the comparison starts over.
            const bool settled = shown && last && shown->height == last->height && shown->width == last->width;
            last = shown;
            if (!settled) std::this_thread::sleep_for(1s);
            return settled;
        },
        limit);
}

// The 0 matches no real width, so a comparison inside a wait simply stays false until one window
// is back.
int FirstRunScenario::soleWidth() const {
    auto frame = soleFrame();
    return frame ? frame->width : 0;
}

std::string FirstRunScenario::failedAt(const std::string& step) const {
    // Taken before the logs are gathered, so the picture shows the screen as close to the failure
    // as possible.
    shoot("failed-" + step);
    return "step: " + step + "\n" + scenarioDiagnostics();
}

::testing::AssertionResult FirstRunScenario::signInAsNewMember(const std::string& organization, const std::string& email,
                                                              const std::string& password, const std::string& stepPrefix,
                                                              std::string* popover) {
    // Up to the sign-in the steps are paced by fixed pauses, because typing or clicking before the
    // next screen stands would go to the previous one. From there on, log lines and window changes
    // tell when to go on.
    const std::string window = soleWindow("", launchLimit);
    if (window.empty()) return ::testing::AssertionFailure() << "no onboarding window\n" << failedAt(stepPrefix + "welcome");
    std::this_thread::sleep_for(1s);
    typeInto(window, organization);
    pressKeys(window, {"Return"});
    std::this_thread::sleep_for(4s);
    auto welcome = frameOf(window);
    if (!welcome) return ::testing::AssertionFailure() << failedAt(stepPrefix + "sign-in-methods");
    // The middle of the window, 203 points below its top: a frame at (100, 50) that is 400 wide is
    // clicked at (300, 253). The offset depends on the layout of the sign-in screen.
    clickAt(welcome->x + welcome->width / 2, welcome->y + 203);
    std::this_thread::sleep_for(2s);
    typeInto(window, email);
    pressKeys(window, {"Tab"});
    typeInto(window, password);
    pressKeys(window, {"Return"});
    // Both signs are needed: the log line stays found for good once written, while the width shows
    // that the window has really taken the size of this screen.
    if (!waitFor([&] { return logged("[NavigationWindow] Shows the vpnProfile screen") && soleWidth() == 770; }, 60s)) {
        return ::testing::AssertionFailure() << "signed in: no VPN-profile screen\n" << failedAt(stepPrefix + "e-mail-sign-in");
    }
    std::string onboarding = soleWindow("", 5s);
    std::this_thread::sleep_for(1s);
    pressKeys(onboarding, {"Return"});
    if (!waitFor([&] { return logged("[ConnectionHelper] Is going to create VPN profile"); }, 30s)) {
        return ::testing::AssertionFailure() << failedAt(stepPrefix + "vpn-profile");
    }
    std::this_thread::sleep_for(3s);
    // Searched again because this id is the one the next search excludes. With an outdated id, the
    // onboarding window itself would be taken for the popover.
    onboarding = soleWindow("", 5s);
    pressKeys(onboarding, {"Return"});
    *popover = soleWindow(onboarding, 30s);
    if (popover->empty()) return ::testing::AssertionFailure() << failedAt(stepPrefix + "main-screen");
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FirstRunScenario::clickGatewayRowUntil(const std::string& line, std::chrono::seconds limit,
                                                                 const std::string& step, int below) {
    // Counted before the click, so a line logged at once is not missed and one left by an earlier
    // connect is not mistaken for this one.
    const std::size_t before = count(logs(), line);
    const auto shown = soleFrame();
    if (!shown) return ::testing::AssertionFailure() << step << ": not one popover to click\n" << failedAt(step);
    // With the frame at (1000, 30) and `below` 40 the click lands at (1080, 173).
    clickAt(shown->x + 80, shown->y + 103 + below);
    if (waitFor([&] { return count(logs(), line) > before; }, limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << step << ": no \"" << line << "\" within " << limit.count()
                                         << " s of the click on the gateway\n" << failedAt(step);
}

bool FirstRunScenario::openPreferences(const std::string& popover, std::string* window) {
    auto frame = frameOf(popover);
    if (!frame) return false;
    // The menu is recognized only by one more visible window, so the count has to be taken before
    // the click that opens it.
    const std::size_t before = visibleWindowCount();
    // Measured from the bottom right corner, so it holds whatever the popover's height: a frame at
    // (1000, 30) of 320 by 480 is clicked at (1298, 495).
    clickAt(frame->x + frame->width - 22, frame->y + frame->height - 15);
    if (!waitFor([&] { return visibleWindowCount() > before; }, 10s)) return false;
    // These keys name no window and go to whatever has the focus, hence the wait for the menu
    // first. The first Down selects the first item, the second Down the next.
    xdotool({"key", "--delay", "150", "Down", "Down", "Return"});
    std::vector<std::string> windows;
    if (!waitFor([&] { return (windows = visibleWindows("^Preferences")).size() == 1; }, 20s)) return false;
    *window = windows.front();
    return true;
}

bool FirstRunScenario::closeWindow(const std::string& window) const {
    auto sent = Command::run({"/usr/bin/timeout", "20", "/usr/bin/env", "DISPLAY=" + display, "/usr/bin/python3",
                              VELMORA_CLOSE_WINDOW, window});
    // Exit code 0 only tells that the request was sent. Whether the window closed is judged by its
    // id leaving the list of visible windows.
    if (sent.exitCode != 0) return false;
    return waitFor(
        [&] {
            auto windows = visibleWindows(".");
            return std::find(windows.begin(), windows.end(), window) == windows.end();
        },
        10s);
}

// Counts without overlap, since each search starts behind the last match: "aa" stands twice in
// "aaaa". `line` must not be empty, or the search would never move on.
std::size_t FirstRunScenario::count(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

} // namespace velmora::scenario
