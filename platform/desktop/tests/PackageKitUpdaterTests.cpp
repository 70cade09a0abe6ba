// Updates through PackageKit, against a stand-in that takes PackageKit's name on a private
// system bus of the test's own and answers transactions as a scenario file says.
#include "platform/desktop/PackageKitUpdater.h"
#include "platform/concurrency/RunLoop.h"

#include "testsupport/BusConfig.h"
#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PackageKitUpdater;
using platform::UpdateUserDriver;

// Transactions as PackageKit's: made by CreateTransaction, their signals sent once the
// method has answered. scenario.json (read at each call) says which file the installed
// package owns, which updates exist, and which steps fail; every call is written to
// calls.log with the hints its transaction was given.
const char* kPackageKitStandIn = R"(import os, sys, json, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
address, folder = sys.argv[1], sys.argv[2]
T = 'org.freedesktop.PackageKit.Transaction'
def scenario():
    with open(os.path.join(folder, 'scenario.json')) as f:
        return json.load(f)
def log(entry):
    with open(os.path.join(folder, 'calls.log'), 'a') as f:
        f.write(json.dumps(entry) + '\n')
class Transaction(dbus.service.Object):
    def __init__(self, bus, path):
        dbus.service.Object.__init__(self, bus, path)
        self.hints = []
    @dbus.service.signal(T, signature='uss')
    def Package(self, info, package_id, summary): pass
    @dbus.service.signal(T, signature='us')
    def ErrorCode(self, code, details): pass
    @dbus.service.signal(T, signature='uu')
    def Finished(self, exit, runtime): pass
    def later(self, packages, error=None, exit_code=None):
        def send():
            for info, pid, summary in packages:
                self.Package(dbus.UInt32(info), pid, summary)
            if error:
                self.ErrorCode(dbus.UInt32(1), error)
            code = exit_code if exit_code is not None else (2 if error else 1)
            self.Finished(dbus.UInt32(code), dbus.UInt32(10))
            return False
        GLib.idle_add(send)
    @dbus.service.method(T, in_signature='as')
    def SetHints(self, hints):
        self.hints = [str(h) for h in hints]
    @dbus.service.method(T, in_signature='tas')
    def SearchFiles(self, flt, values):
        s = scenario()
        log({'method': 'SearchFiles', 'filter': int(flt), 'values': [str(v) for v in values], 'hints': self.hints})
        owner = s.get('owned', {}).get(str(values[0]))
        self.later([(1, owner, 'Velmora')] if owner else [])
    @dbus.service.method(T, in_signature='b')
    def RefreshCache(self, force):
        s = scenario()
        log({'method': 'RefreshCache', 'force': bool(force), 'hints': self.hints})
        self.later([], s.get('refreshError'))
    @dbus.service.method(T, in_signature='t')
    def GetUpdates(self, flt):
        s = scenario()
        log({'method': 'GetUpdates', 'filter': int(flt), 'hints': self.hints})
        self.later([(5, u['id'], u['summary']) for u in s.get('updates', [])])
    @dbus.service.method(T, in_signature='tas')
    def UpdatePackages(self, flags, ids):
        s = scenario()
        log({'method': 'UpdatePackages', 'flags': int(flags), 'ids': [str(i) for i in ids], 'hints': self.hints})
        steps = [(10, i, 'downloading') for i in ids]
        if not s.get('downloadError'):
            steps += [(11, i, 'updating') for i in ids]
        self.later(steps, s.get('downloadError') or s.get('installError'), s.get('installExit'))
class Root(dbus.service.Object):
    count = 0
    @dbus.service.method('org.freedesktop.PackageKit', out_signature='o')
    def CreateTransaction(self):
        Root.count += 1
        path = '/%d_stand_in' % Root.count
        Transaction(bus, path)
        return dbus.ObjectPath(path)
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName('org.freedesktop.PackageKit', bus)
root = Root(bus, '/org/freedesktop/PackageKit')
open(os.path.join(folder, 'ready'), 'w').write('ready')
GLib.MainLoop().run()
)";

// A program run in the background, ended (and waited for) when the object goes.
class Background {
public:
    explicit Background(std::vector<std::string> argv) {
        // The argument array is built before the fork, so the child has nothing to do but exec.
        // Its pointers refer to the strings in argv, which live until the constructor returns, and
        // execv() needs the closing null. A child whose exec fails leaves with 127 instead of
        // running on as a second copy of the test.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Background() {
        // A failed fork leaves -1 here, and kill() with -1 would signal every process the user may
        // signal, so this return must stay ahead of it.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would end and wait for the same process twice.
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

private:
    pid_t pid_ = -1;
};

bool appears(const fs::path& path) {
    // Waits up to 200 × 50 ms = 10 s. The check after the loop decides, so a file that turns up
    // during the last sleep still counts.
    for (int i = 0; i < 200 && !fs::exists(path); ++i) ::usleep(50 * 1000);
    return fs::exists(path);
}

// Turns each callback into a line of text, so a test can compare a whole cycle, order included,
// with one list. The mutex lets the callbacks and the test's reads come from different threads.
class RecordingEvents final : public platform::UpdaterEvents {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    void didFinishLoadingAppcast(size_t count) override { add("loaded " + std::to_string(count)); }
    void userDidSkipThisVersion(const platform::UpdateItem& item) override { add("skipped " + item.version); }
    void didNotFindUpdate(const std::string& error) override { add("no update: " + error); }
    void didFindValidUpdate(const platform::UpdateItem& item) override {
        // A missing title is written as "N/A", as a missing URL is below, so its absence is
        // visible in the expected lines.
        add("found " + item.title.value_or("N/A") + " " + item.version);
    }
    void willDownloadUpdate(const std::optional<std::string>& url) override { add("will download " + url.value_or("N/A")); }
    void didDownloadUpdate() override { add("downloaded"); }
    void failedToDownloadUpdate(const std::string& error) override { add("download failed: " + error); }
    void userDidCancelDownload() override { add("cancelled"); }
    void willExtractUpdate() override { add("will extract"); }
    void didExtractUpdate() override { add("extracted"); }
    void willInstallUpdate() override { add("will install"); }
    void willRelaunchApplication() override { add("will relaunch"); }
    void willScheduleUpdateCheckAfterDelay(double seconds) override {
        // Cut to whole seconds, so a day's delay reads "schedule 86400".
        add("schedule " + std::to_string(static_cast<int>(seconds)));
    }
    void willNotScheduleUpdateCheck() override { add("no schedule"); }
    void didAbortWithError(const std::string& error) override { add("abort: " + error); }
    void didFinishUpdateCycle(const std::optional<std::string>& error) override {
        add(error ? "cycle ended: " + *error : "cycle ended");
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Answers every offer with the choice set, and records what it was shown.
class ScriptedDriver final : public UpdateUserDriver {
public:
    // Replies inside the call itself, so no test waits for a person. choice must therefore be set
    // before the check begins.
    void showUpdateFound(const platform::UpdateItem& item, std::function<void(Choice)> reply) override {
        shown.push_back("offer " + item.version);
        reply(choice);
    }
    void showUpToDate(const std::string& version) override { shown.push_back("up to date " + version); }
    void showUpdateInstalled(const platform::UpdateItem& item) override { shown.push_back("installed " + item.version); }
    void showFailure(const std::string& description) override { shown.push_back("failure " + description); }

    Choice choice = Choice::install;
    // Unlocked, unlike the recorded events: the driver is called on the main queue, which the
    // test's own thread runs in settle().
    std::vector<std::string> shown;
};

class PackageKitUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The exit status of the Python import shows whether both modules are installed. A skip
        // here also skips the test body, and TearDown() then resets pointers that are still null.
        if (!fs::exists("/usr/bin/dbus-daemon") || std::system("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs dbus-daemon and python3-dbus with python3-gi for the PackageKit stand-in";
        folder = home.path() / "pk";
        fs::create_directories(folder);
        address = "unix:path=" + (folder / "bus").string();
        std::ofstream(folder / "bus.conf") << testsupport::busConfig("system", address);
        std::ofstream(folder / "packagekit.py") << kPackageKitStandIn;
        scenario(nlohmann::json::object());
        bus = std::make_unique<Background>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (folder / "bus.conf").string()});
        ASSERT_TRUE(testsupport::busListens(folder / "bus"));
        service = std::make_unique<Background>(
            std::vector<std::string>{"/usr/bin/python3", (folder / "packagekit.py").string(), address, folder.string()});
        ASSERT_TRUE(appears(folder / "ready"));
    }
    void TearDown() override {
        // Taken down in the reverse order of use: the updater while its bus still answers, then
        // the service, then the bus.
        updater.reset();
        service.reset();
        bus.reset();
    }

    void scenario(const nlohmann::json& value) {
        std::ofstream(folder / "scenario.json.tmp") << value.dump();
        fs::rename(folder / "scenario.json.tmp", folder / "scenario.json");
    }
    std::vector<nlohmann::json> calls() {
        // The log holds one JSON object per line. A missing file, as before the first call, gives
        // an empty list.
        std::vector<nlohmann::json> result;
        std::ifstream file(folder / "calls.log");
        for (std::string line; std::getline(file, line);) result.push_back(nlohmann::json::parse(line));
        return result;
    }
    void make(bool automaticChecks = false) {
        PackageKitUpdater::Options options;
        // The settings live in the temporary home, so a skipped version or a switch is remembered
        // within a test but does not reach the member's own settings.
        options.defaults = std::make_shared<platform::UserDefaults>(home.path() / "defaults.json");
        options.busAddress = address;
        // Stands for the running program; the scenario's "owned" map must use the same path as its
        // key for the updater to count as installed from a package.
        options.executable = program;
        updater = std::make_shared<PackageKitUpdater>(options, events, driver);
        // Set before the start, so the first scheduling event already reflects it: "schedule
        // 86400" when true, "no schedule" when false.
        updater->setAutomaticChecksEnabled(automaticChecks);
        EXPECT_EQ(updater->startUpdating(), std::nullopt);
        // The package lookup is finished when this returns, so SearchFiles is the first call in
        // the log and later checks know the installed version.
        updater->waitUntilIdle();
    }
    // The user driver is shown on the main queue.
    void settle() {
        // Work passes back and forth between the updater and the main queue. The predicate is
        // always false, so each round runs the main queue for its full 50 ms; a reply given there
        // may start new work, which the next round waits for.
        for (int i = 0; i < 3; ++i) {
            updater->waitUntilIdle();
            platform::RunLoop::runUntil([] { return false; }, 50ms);
        }
    }

    testsupport::TempHome home;
    fs::path folder;
    std::string address;
    std::unique_ptr<Background> bus;
    std::unique_ptr<Background> service;
    const std::string program = "/usr/bin/velmora-test-program";
    // PackageKit ids are name, version, architecture and origin separated by semicolons. The
    // second field is what the tests expect to see, as in "offer 1.1.0-1", and the first is what
    // tells this program's update from others.
    const std::string installedId = "velmora;1.0.0-1;amd64;installed:debian-main";
    const std::string updateId = "velmora;1.1.0-1;amd64;debian-main";
    // Replaceable pointers, so a test with several cases can give each new updater fresh ones.
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    std::shared_ptr<PackageKitUpdater> updater;
};

TEST_F(PackageKitUpdaterTest, ARunFromTheBuildTreeSaysSoAndNeverChecks) {
    // SetUp() left the scenario empty, so SearchFiles finds no owner for the program and the
    // updater takes it as not packaged.
    make();
    EXPECT_EQ(updater->unavailableReason(), std::string(PackageKitUpdater::notPackagedReason));
    EXPECT_EQ(updater->unavailableSummary(), std::string(PackageKitUpdater::notPackagedReason));
    EXPECT_FALSE(updater->canCheckNow());
    // Both kinds of check are tried, and neither may reach the bus: the single logged call below
    // is the lookup from make().
    updater->checkWithUserInterface();
    updater->checkInBackground();
    settle();
    const auto made = calls();
    // An assertion and not an expectation, because the lines after it index into the list.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["method"], "SearchFiles");
    EXPECT_EQ(made[0]["values"], nlohmann::json::array({program}));
    EXPECT_EQ(made[0]["filter"], platform::PackageKitClient::filterInstalled);
    // Not cleared after make(), so this covers the start as well: it says once that nothing is
    // scheduled, and the two refused checks add no line.
    EXPECT_EQ(events->lines(), std::vector<std::string>{"no schedule"});
}

TEST_F(PackageKitUpdaterTest, UserCheckRefreshesFindsTheUpdateAndInstallsItInteractively) {
    // Two updates are offered, one for another package. Only the one whose name matches the
    // installed package may count, hence "loaded 1" and not "loaded 2" below, and a single id in
    // UpdatePackages.
    scenario({{"owned", {{program, installedId}}}, {"updates", {{{"id", "firefox-esr;115;amd64;debian"}, {"summary", "x"}},
                                                                {{"id", updateId}, {"summary", "Velmora VPN"}}}}});
    make();
    EXPECT_EQ(updater->installedPackageId(), installedId);
    EXPECT_TRUE(updater->canCheckNow());
    // Drops the scheduling line that the start recorded, so the list below holds this check alone.
    events->clear();
    updater->checkWithUserInterface();
    settle();
    // The driver answers the offer with its default choice, install, so the offer is followed by
    // the report of success with no failure between them.
    EXPECT_EQ(driver->shown, (std::vector<std::string>{"offer 1.1.0-1", "installed 1.1.0-1"}));
    EXPECT_EQ(events->lines(), (std::vector<std::string>{"loaded 1", "found Velmora VPN 1.1.0-1", "will download N/A",
                                                         "downloaded", "will install", "cycle ended", "no schedule"}));
    const auto made = calls();
    // The four are SearchFiles from make(), then RefreshCache, GetUpdates and UpdatePackages from
    // the check.
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[1]["method"], "RefreshCache");
    EXPECT_EQ(made[1]["force"], false);
    EXPECT_EQ(made[1]["hints"], nlohmann::json::array({"interactive=true"}));
    EXPECT_EQ(made[2]["method"], "GetUpdates");
    EXPECT_EQ(made[3]["method"], "UpdatePackages");
    EXPECT_EQ(made[3]["ids"], nlohmann::json::array({updateId}));
    EXPECT_EQ(made[3]["flags"], 2) << "trusted packages only";
    EXPECT_EQ(made[3]["hints"], nlohmann::json::array({"interactive=true"})) << "polkit may ask the member";
    // The updater takes the new id as installed once the update succeeds; the four calls above
    // contain no second SearchFiles.
    EXPECT_EQ(updater->installedPackageId(), updateId);
    EXPECT_TRUE(updater->canCheckNow());
}

TEST_F(PackageKitUpdaterTest, OutcomesOfChecksAndInstalls) {
    // One row of the table: the scenario, how the check is started and answered, and the complete
    // lists of events and dialogs expected, in order.
    struct Case {
        const char* name;
        nlohmann::json scenario;
        bool userInitiated;
        bool automaticInstall;
        UpdateUserDriver::Choice choice;
        std::vector<std::string> events;
        std::vector<std::string> shown;
    };
    // The outer braces make an array of one update. The JSON library turns a braced list into an
    // object only when every element is a pair that starts with a string, which holds for the
    // inner list and not for the outer one.
    const nlohmann::json update = {{{"id", "velmora;1.1.0-1;amd64;debian-main"}, {"summary", "Velmora VPN"}}};
    const std::vector<Case> cases = {
        {"up to date", nlohmann::json::object(), true, false, UpdateUserDriver::Choice::install,
         {"loaded 0", "no update: Version 1.0.0-1 is the newest version available", "cycle ended", "no schedule"},
         {"up to date 1.0.0-1"}},
        {"refresh refused", {{"refreshError", "Not authorized"}}, true, false, UpdateUserDriver::Choice::install,
         {"abort: Not authorized", "cycle ended: Not authorized", "no schedule"},
         {"failure Not authorized"}},
        {"skipped by the member", {{"updates", update}}, true, false, UpdateUserDriver::Choice::skipThisVersion,
         {"loaded 1", "found Velmora VPN 1.1.0-1", "skipped 1.1.0-1", "cycle ended", "no schedule"},
         {"offer 1.1.0-1"}},
        {"later", {{"updates", update}}, true, false, UpdateUserDriver::Choice::later,
         {"loaded 1", "found Velmora VPN 1.1.0-1", "cycle ended", "no schedule"}, {"offer 1.1.0-1"}},
        {"download fails", {{"updates", update}, {"downloadError", "Cannot fetch"}}, true, false,
         UpdateUserDriver::Choice::install,
         {"loaded 1", "found Velmora VPN 1.1.0-1", "will download N/A", "download failed: Cannot fetch",
          "cycle ended: Cannot fetch", "no schedule"},
         {"offer 1.1.0-1", "failure Cannot fetch"}},
        {"install fails", {{"updates", update}, {"installError", "dpkg was interrupted"}}, true, false,
         UpdateUserDriver::Choice::install,
         {"loaded 1", "found Velmora VPN 1.1.0-1", "will download N/A", "downloaded", "will install",
          "abort: dpkg was interrupted", "cycle ended: dpkg was interrupted", "no schedule"},
         {"offer 1.1.0-1", "failure dpkg was interrupted"}},
        {"cancelled at the password prompt", {{"updates", update}, {"installExit", 3}}, true, false,
         UpdateUserDriver::Choice::install,
         {"loaded 1", "found Velmora VPN 1.1.0-1", "will download N/A", "downloaded", "will install", "cancelled",
          "cycle ended: The transaction was cancelled", "no schedule"},
         {"offer 1.1.0-1"}},
        {"forced updates install in the background without asking", {{"updates", update}}, false, true,
         UpdateUserDriver::Choice::later,
         {"loaded 1", "found Velmora VPN 1.1.0-1", "will download N/A", "downloaded", "will install", "cycle ended",
          "no schedule"},
         {}},
        {"a background check offers the update", {{"updates", update}}, false, false, UpdateUserDriver::Choice::later,
         {"loaded 1", "found Velmora VPN 1.1.0-1", "cycle ended", "no schedule"}, {"offer 1.1.0-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = c.scenario;
        // Added here and not in the table, because every case starts from version 1.0.0-1
        // installed.
        s["owned"] = {{program, installedId}};
        scenario(s);
        fs::remove(folder / "calls.log");
        updater.reset();
        fs::remove(home.path() / "defaults.json");  // no version skipped by an earlier case
        // Driver and events are replaced before make(), which hands the current pointers to the
        // new updater.
        driver = std::make_shared<ScriptedDriver>();
        driver->choice = c.choice;
        events = std::make_shared<RecordingEvents>();
        make();
        updater->setAutomaticInstallEnabled(c.automaticInstall);
        // make() has recorded its own "no schedule" by now; the one in each expected list is the
        // line written when the cycle ends.
        events->clear();
        if (c.userInitiated) {
            updater->checkWithUserInterface();
        } else {
            updater->checkInBackground();
        }
        settle();
        EXPECT_EQ(events->lines(), c.events);
        EXPECT_EQ(driver->shown, c.shown);
        // The member's own check may ask them for a password; the query of the cache never does.
        for (const auto& call : calls()) {
            if (call["method"] == "RefreshCache" || call["method"] == "UpdatePackages") {
                // The whole hints array is compared, so a missing or additional hint fails too. A
                // background check must send "interactive=false" even when it installs, as in the
                // forced update case.
                EXPECT_EQ(call["hints"], nlohmann::json::array({c.userInitiated ? "interactive=true" : "interactive=false"}))
                    << call.dump();
            } else {
                EXPECT_EQ(call["hints"], nlohmann::json::array({"interactive=false"})) << call.dump();
            }
        }
        // A refusal, failure or cancel must leave the updater ready for another check, the same as
        // a success.
        EXPECT_TRUE(updater->canCheckNow());
    }
}

TEST_F(PackageKitUpdaterTest, AutomaticChecksAreScheduledAndASkippedVersionIsNotOfferedAgainInTheBackground) {
    scenario({{"owned", {{program, installedId}}}, {"updates", {{{"id", updateId}, {"summary", "Velmora VPN"}}}}});
    // With automatic checks on, the start alone schedules the next one: 86400 seconds, which is 24
    // hours.
    make(true);
    EXPECT_EQ(events->lines(), std::vector<std::string>{"schedule 86400"});
    // The first check is the member's own and is answered with a skip, which is what the
    // background check after it has to remember.
    driver->choice = UpdateUserDriver::Choice::skipThisVersion;
    updater->checkWithUserInterface();
    settle();
    events->clear();
    // Clears the offer from the first check, so anything found here later comes from the
    // background check.
    driver->shown.clear();
    updater->checkInBackground();
    settle();
    EXPECT_TRUE(driver->shown.empty());
    // The skipped version is still loaded and found; only the offer is left out. There is no
    // "skipped" line either, as that records the member's choice and nobody was asked this time.
    EXPECT_EQ(events->lines(), (std::vector<std::string>{"loaded 1", "found Velmora VPN 1.1.0-1", "cycle ended",
                                                         "schedule 86400"}));
    events->clear();
    // Switching the checks off is reported at once, without a check having to run first.
    updater->setAutomaticChecksEnabled(false);
    settle();
    EXPECT_EQ(events->lines(), std::vector<std::string>{"no schedule"});
}

TEST(PackageKitUpdaterWithoutService, NoPackageKitOnTheBusMakesTheItemUnavailable) {
    testsupport::TempHome home;
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon";
    const fs::path folder = home.path() / "bus";
    fs::create_directories(folder);
    const std::string address = "unix:path=" + (folder / "socket").string();
    std::ofstream(folder / "bus.conf") << testsupport::busConfig("system", address);
    Background bus({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (folder / "bus.conf").string()});
    // The daemon creates the socket itself, so its file is the sign that the updater can connect.
    ASSERT_TRUE(appears(folder / "socket"));
    PackageKitUpdater::Options options;
    options.defaults = std::make_shared<platform::UserDefaults>(home.path() / "defaults.json");
    options.busAddress = address;
    // No driver is given, since no update can be offered here. The updater is declared after the
    // bus and so is destroyed before it.
    auto updater = std::make_shared<PackageKitUpdater>(options, std::make_shared<RecordingEvents>(), nullptr);
    EXPECT_TRUE(updater->canCheckNow()) << "not known yet";
    // The status menu hears when the reason is known, on the main queue, with the reason in place.
    std::vector<std::optional<std::string>> heard;
    // Captures the updater by reference; a shared pointer held in its own observer would keep it
    // alive for ever. The summary is read inside the call, which shows that the reason is already
    // set when the observer hears of it.
    updater->setAvailabilityObserver([&] { heard.push_back(updater->unavailableSummary()); });
    updater->startUpdating();
    updater->waitUntilIdle();
    // The main queue has not run yet, so an entry here would mean that the observer was called
    // directly from the updater's own work.
    EXPECT_TRUE(heard.empty()) << "heard off the main queue";
    // Ends at the first entry; the 5 s only bound a failing run.
    platform::RunLoop::runUntil([&] { return !heard.empty(); }, 5s);
    // Comparing the whole list also checks that the observer is told once and not twice.
    EXPECT_EQ(heard, (std::vector<std::optional<std::string>>{std::string(PackageKitUpdater::packageKitUnavailableSummary)}));
    EXPECT_FALSE(updater->canCheckNow());
    // Asserted because the next line dereferences it.
    ASSERT_TRUE(updater->unavailableReason());
    // The full reason names the method that failed, CreateTransaction being the first call to
    // PackageKit for any transaction.
    EXPECT_NE(updater->unavailableReason()->find("CreateTransaction"), std::string::npos) << *updater->unavailableReason();
    // The menu item shows the short form: the bus's message would run off it.
    EXPECT_EQ(updater->unavailableSummary(), std::string(PackageKitUpdater::packageKitUnavailableSummary));
}

} // namespace
