/*
 * Starts a private D-Bus daemon and a Python process that plays fprintd and polkit on it, as a
 * JSON scenario directs. The constructor fills a temporary folder with the bus configuration, the
 * scenario and the script, then starts the bus and, once it listens, the services. Later traffic
 * with the Python process also runs through that folder: the script appends a line per method call
 * to calls.log, which calls(), callNames() and waitForCall() read back, and release() appends to a
 * releases file that the script polls. The destructor stops both processes and removes the folder.
 */
#include "testsupport/LocalAuthServicesStandIn.h"

#include "testsupport/BusConfig.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

const char* kPython = "/usr/bin/python3";
const char* kDaemon = "/usr/bin/dbus-daemon";

// Takes the scenario, the call log, the ready file and the bus address, in that order. The n-th
// VerifyStart plays the n-th entry of the scenario's rounds, one step per 30 ms, and plays nothing
// once the rounds run out. A 'hold' step waits until releases has more words than holds already
// passed: the first needs one, the second two. 'vanish' ends the process; other steps go out as
// VerifyStatus, with done false for the ONGOING results. CheckAuthorization without flag bit 1
// reports a challenge, unless the mode is 'unregistered'. The ready file comes last, when the
// objects are already on the bus.
const char* kStandIn = R"(import os, sys, json, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
scenario = json.load(open(sys.argv[1]))
log = open(sys.argv[2], 'a', buffering=1)
def record(**entry):
    log.write(json.dumps(entry) + '\n')
FP = 'net.reactivated.Fprint'
PK = 'org.freedesktop.PolicyKit1'
DEVICE = '/net/reactivated/Fprint/Device/0'
class NoSuchDevice(dbus.DBusException):
    _dbus_error_name = FP + '.Error.NoSuchDevice'
class NoEnrolledPrints(dbus.DBusException):
    _dbus_error_name = FP + '.Error.NoEnrolledPrints'
class AlreadyInUse(dbus.DBusException):
    _dbus_error_name = FP + '.Error.AlreadyInUse'
class PolkitFailed(dbus.DBusException):
    _dbus_error_name = PK + '.Error.Failed'
ONGOING = ('verify-retry-scan', 'verify-swipe-too-short', 'verify-finger-not-centered', 'verify-remove-and-retry')
def fingers():
    return scenario.get('fingers', ['right-index-finger'])
class Manager(dbus.service.Object):
    @dbus.service.method(FP + '.Manager', out_signature='o')
    def GetDefaultDevice(self):
        record(call='GetDefaultDevice')
        if not scenario.get('device', True):
            raise NoSuchDevice('No devices available')
        return dbus.ObjectPath(DEVICE)
RELEASES = os.path.join(os.path.dirname(sys.argv[2]), 'releases')
def released():
    try:
        return len(open(RELEASES).read().split())
    except OSError:
        return 0
class Device(dbus.service.Object):
    rounds = 0
    holds = 0
    @dbus.service.method(FP + '.Device', in_signature='s', out_signature='as')
    def ListEnrolledFingers(self, user):
        record(call='ListEnrolledFingers', user=str(user))
        if not fingers():
            raise NoEnrolledPrints('No fingerprints enrolled')
        return dbus.Array(fingers(), signature='s')
    @dbus.service.method(FP + '.Device', in_signature='s')
    def Claim(self, user):
        record(call='Claim', user=str(user))
        if scenario.get('busy'):
            raise AlreadyInUse('Device was already claimed')
    @dbus.service.method(FP + '.Device')
    def Release(self):
        record(call='Release')
    @dbus.service.method(FP + '.Device', in_signature='s')
    def VerifyStart(self, finger):
        record(call='VerifyStart', finger=str(finger))
        if not fingers():
            raise NoEnrolledPrints('No fingerprints enrolled')
        rounds = scenario.get('rounds', [])
        steps = rounds[Device.rounds] if Device.rounds < len(rounds) else []
        Device.rounds += 1
        GLib.timeout_add(30, self.play, steps, 0)
    def play(self, steps, i):
        if i >= len(steps):
            return False
        step = steps[i]
        if step == 'hold':
            # Polled again until the test has released one more hold than were passed.
            if released() <= Device.holds:
                return True
            Device.holds += 1
        elif step == 'vanish':
            os._exit(0)
        else:
            self.VerifyStatus(step, step not in ONGOING)
        GLib.timeout_add(30, self.play, steps, i + 1)
        return False
    @dbus.service.method(FP + '.Device')
    def VerifyStop(self):
        record(call='VerifyStop')
    @dbus.service.signal(FP + '.Device', signature='sb')
    def VerifyStatus(self, result, done):
        pass
class Authority(dbus.service.Object):
    @dbus.service.method(PK + '.Authority', in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})',
                         async_callbacks=('ok', 'err'))
    def CheckAuthorization(self, subject, action, details, flags, cancellation, ok, err):
        record(call='CheckAuthorization', kind=str(subject[0]),
               subject={str(k): str(v) for k, v in subject[1].items()}, action=str(action), flags=int(flags),
               cancellation=str(cancellation))
        mode = scenario.get('polkit', 'granted')
        empty = dbus.Dictionary({}, signature='ss')
        if mode == 'unregistered':
            err(PolkitFailed('Action %s is not registered' % action))
            return
        if not (flags & 1):
            ok(dbus.Struct((False, True, empty), signature='bba{ss}'))
            return
        if mode == 'hang':
            return
        answers = {'granted': (True, False, empty), 'no-agent': (False, True, empty),
                   'dismissed': (False, False, dbus.Dictionary({'polkit.dismissed': 'true'}, signature='ss')),
                   'refused': (False, False, empty)}
        ok(dbus.Struct(answers[mode], signature='bba{ss}'))
    @dbus.service.method(PK + '.Authority', in_signature='s')
    def CancelCheckAuthorization(self, cancellation):
        record(call='CancelCheckAuthorization', cancellation=str(cancellation))
bus = dbus.bus.BusConnection(sys.argv[4])
keep = []
if scenario.get('fprintd', True):
    keep.append(dbus.service.BusName(FP, bus))
    keep.append(Manager(bus, '/net/reactivated/Fprint/Manager'))
    keep.append(Device(bus, DEVICE))
keep.append(dbus.service.BusName(PK, bus))
keep.append(Authority(bus, '/org/freedesktop/PolicyKit1/Authority'))
open(sys.argv[3], 'w').write('ready')
GLib.MainLoop().run()
)";

// Everything the child needs is made before the fork: other threads may hold the allocator's lock.
pid_t spawn(std::vector<std::string> arguments) {
    // These pointers reach into the strings of arguments, which is taken by value and so outlives
    // the execv; execv needs the null at the end.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers that the child
        // inherited from the test process.
        _exit(127);
    }
    // A failed fork comes back as -1, which stop() takes as nothing to stop.
    return pid;
}

// Asks with SIGTERM, polls for up to 100 x 20 ms = 2 s, then kills and reaps the child. The pid
// becomes -1 afterwards, so a second call cannot signal a process that has since been given the
// same number. The guard matters too: kill() with 0 or -1 would reach a whole group of processes.
void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Waits up to 200 x 25 ms = 5 s; the last look decides the answer.
bool appears(const fs::path& path) {
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(path);
}

} // namespace

std::string LocalAuthServicesStandIn::missingTools() {
    if (!fs::exists(kDaemon)) return "dbus-daemon";
    // Whether the modules can be imported shows only by running the interpreter, so this starts a
    // short Python process.
    if (!fs::exists(kPython) || std::system("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1") != 0) {
        return "python3 with dbus and gi (python3-dbus, python3-gi)";
    }
    // An empty answer means that nothing is missing.
    return {};
}

LocalAuthServicesStandIn::LocalAuthServicesStandIn(const nlohmann::json& scenario) {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // folder name.
    std::string pattern = (fs::temp_directory_path() / "velmora-localauth-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    const fs::path socket = folder_ / "bus";
    address_ = "unix:path=" + socket.string();
    // Each of these unnamed streams closes at the end of its statement, so the files are complete
    // before a process reads them.
    std::ofstream(folder_ / "bus.conf") << busConfig("system", address_);
    std::ofstream(folder_ / "scenario.json") << scenario.dump();
    std::ofstream(folder_ / "services.py") << kStandIn;
    // The folder is the test's; a program the test runs as another user reaches the bus.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // With --nofork the daemon stays our direct child, so bus_ is the process that stop() signals
    // and reaps.
    bus_ = spawn({kDaemon, "--nofork", "--nopidfile", "--config-file=" + (folder_ / "bus.conf").string()});
    if (!busListens(socket)) {
        // A constructor that throws gets no destructor call, so the process and the folder are
        // cleared here by hand.
        stop(bus_);
        fs::remove_all(folder_);
        throw std::runtime_error("the private system bus did not start");
    }
    service_ = spawn({kPython, (folder_ / "services.py").string(), (folder_ / "scenario.json").string(),
                      (folder_ / "calls.log").string(), (folder_ / "ready").string(), address_});
    if (!appears(folder_ / "ready")) {
        stop(service_);
        stop(bus_);
        fs::remove_all(folder_);
        throw std::runtime_error("the fprintd and polkit stand-ins did not start");
    }
}

LocalAuthServicesStandIn::~LocalAuthServicesStandIn() {
    stop(service_);
    stop(bus_);
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

// Reads the whole log anew at each call, in the order the calls were made; a log that cannot be
// opened gives an empty list.
std::vector<nlohmann::json> LocalAuthServicesStandIn::calls() const {
    std::vector<nlohmann::json> result;
    std::ifstream file(folder_ / "calls.log");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty()) result.push_back(nlohmann::json::parse(line));
    }
    return result;
}

std::vector<std::string> LocalAuthServicesStandIn::callNames() const {
    std::vector<std::string> names;
    for (const auto& call : calls()) names.push_back(call.value("call", ""));
    return names;
}

void LocalAuthServicesStandIn::release() const {
    // Appending adds one word to the count that the script compares with the holds passed, so a
    // release made before its hold is reached still counts.
    std::ofstream(folder_ / "releases", std::ios::app) << "release\n";
}

// Searches the log from its start, so a call made before the wait began is found at once. The log
// is read at least once even with a limit of zero.
bool LocalAuthServicesStandIn::waitForCall(const std::string& name, std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& call : callNames()) {
            if (call == name) return true;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace testsupport
