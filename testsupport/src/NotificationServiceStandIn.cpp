/*
 * Runs a private D-Bus session bus in a temporary folder and, if asked, a Python process on it
 * that owns org.freedesktop.Notifications and logs the Notify calls it gets. The bus must listen
 * before the service starts, because the service connects to it at once; teardown goes in the
 * reverse order and then removes the folder. The service reports back through files: "ready" says
 * that it is up, and calls.log holds one JSON line for a call. Requests to emit a signal go the
 * other way, over a second D-Bus interface on the same object.
 */
#include "testsupport/NotificationServiceStandIn.h"

#include "testsupport/BusConfig.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

const char* kPython = "/usr/bin/python3";
const char* kDaemon = "/usr/bin/dbus-daemon";

// The script's arguments are the call log, the ready file and the bus address, in that order. The
// log is line buffered, so a call can be read from the file before its reply goes out. A call that
// replaces an id gets that id back, while others count up from 1: two new calls give 1 and 2, one
// replacing 1 gives 1, and the next new one gives 3. The ready file is written after the name and
// the object exist, so a caller that waits for it finds both.
const char* kStandIn = R"(import sys, json, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
log = open(sys.argv[1], 'a', buffering=1)
I = 'org.freedesktop.Notifications'
C = 'org.velmora.tests.NotificationControl'
class Service(dbus.service.Object):
    last = 0
    @dbus.service.method(I, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        if replaces:
            nid = int(replaces)
        else:
            Service.last += 1
            nid = Service.last
        log.write(json.dumps({'app_name': str(app), 'replaces_id': int(replaces), 'app_icon': str(icon),
            'summary': str(summary), 'body': str(body), 'actions': [str(a) for a in actions],
            'hints': sorted(str(k) for k in hints.keys()), 'expire_timeout': int(timeout), 'id': nid}) + '\n')
        return dbus.UInt32(nid)
    @dbus.service.method(I, out_signature='ssss')
    def GetServerInformation(self):
        return ('velmora-stand-in', 'velmora', '1.0', '1.2')
    @dbus.service.method(I, out_signature='as')
    def GetCapabilities(self):
        return ['actions', 'body']
    @dbus.service.method(I, in_signature='u')
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)
    @dbus.service.signal(I, signature='us')
    def ActionInvoked(self, nid, key):
        pass
    @dbus.service.signal(I, signature='uu')
    def NotificationClosed(self, nid, reason):
        pass
    @dbus.service.method(C, in_signature='us')
    def Invoke(self, nid, key):
        self.ActionInvoked(dbus.UInt32(nid), key)
    @dbus.service.method(C, in_signature='uu')
    def Close(self, nid, reason):
        self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(reason))
bus = dbus.bus.BusConnection(sys.argv[3])
name = dbus.service.BusName(I, bus)
service = Service(bus, '/org/freedesktop/Notifications')
open(sys.argv[2], 'w').write('ready')
GLib.MainLoop().run()
)";

// Everything the child needs is made before the fork: other threads may hold the allocator's lock.
pid_t spawn(std::vector<std::string> arguments) {
    // The pointers lead into the strings of arguments, which is held by value and so outlives the
    // fork. execv needs the null pointer at the end.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent, which exit would run and flush a second time.
        _exit(127);
    }
    // A failed fork comes back as -1, which stop() takes as nothing to stop.
    return pid;
}

// Asks with SIGTERM, gives the child about 2 seconds (100 polls of 20 ms), then kills it. Either
// way the child is reaped and pid becomes -1, so a second call does nothing. The guard matters
// because kill() with 0 or -1 would signal a whole group of processes rather than one child.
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

// Waits up to about 5 seconds (200 polls of 25 ms). The last look after the loop decides, so a
// file that shows up during the final sleep still counts.
bool appears(const fs::path& path) {
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return fs::exists(path);
}

} // namespace

// Names the first tool that is missing; an empty text means that all are there. The import is
// tried for real, because an installed Python says nothing about its dbus and gi modules.
std::string NotificationServiceStandIn::missingTools() {
    if (!fs::exists(kDaemon)) return "dbus-daemon";
    if (!fs::exists(kPython) || std::system("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1") != 0) {
        return "python3 with dbus and gi (python3-dbus, python3-gi)";
    }
    return {};
}

NotificationServiceStandIn::NotificationServiceStandIn(bool withService) {
    // mkdtemp writes the real name over the X's, so the text must be writable and holds the
    // folder's path afterwards.
    std::string pattern = (fs::temp_directory_path() / "velmora-notify-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    folder_ = pattern;
    const fs::path socket = folder_ / "bus";
    address_ = "unix:path=" + socket.string();
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before the daemon reads it.
    std::ofstream(folder_ / "bus.conf") << busConfig("session", address_);
    bus_ = spawn({kDaemon, "--nofork", "--nopidfile", "--config-file=" + (folder_ / "bus.conf").string()});
    // The destructor does not run when a constructor throws, so each failure path here stops what
    // was started and removes the folder itself.
    if (!busListens(socket)) {
        stop(bus_);
        fs::remove_all(folder_);
        throw std::runtime_error("the private session bus did not start");
    }
    // Without the service the bus runs with no owner for the notification name, and calls() finds
    // no log and returns an empty list.
    if (!withService) return;
    std::ofstream(folder_ / "service.py") << kStandIn;
    service_ = spawn({kPython, (folder_ / "service.py").string(), (folder_ / "calls.log").string(),
                      (folder_ / "ready").string(), address_});
    if (!appears(folder_ / "ready")) {
        stop(service_);
        stop(bus_);
        fs::remove_all(folder_);
        throw std::runtime_error("the notification stand-in did not start");
    }
}

NotificationServiceStandIn::~NotificationServiceStandIn() {
    stop(service_);
    stop(bus_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

// Reads the whole log anew on every call, in the order the service wrote it. The service logs a
// call before it replies, so a client that has its answer will find its call here.
std::vector<nlohmann::json> NotificationServiceStandIn::calls() const {
    std::vector<nlohmann::json> result;
    std::ifstream file(folder_ / "calls.log");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty()) result.push_back(nlohmann::json::parse(line));
    }
    return result;
}

// The count is looked at before the time, so enough calls give true even with a limit of zero. The
// steady clock keeps changes of the system time out of the wait.
bool NotificationServiceStandIn::waitForCalls(std::size_t count, std::chrono::milliseconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (calls().size() < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void NotificationServiceStandIn::invokeAction(std::uint32_t id, const std::string& actionKey) {
    // A non-null text makes control() send the string as second argument; close() passes null and
    // so sends the number.
    control("Invoke", "us", id, &actionKey, 0);
}

void NotificationServiceStandIn::close(std::uint32_t id, std::uint32_t reason) { control("Close", "uu", id, nullptr, reason); }

void NotificationServiceStandIn::control(const char* method, const char* signature, std::uint32_t id,
                                         const std::string* text, std::uint32_t number) {
    // Each request uses a connection of its own. The first step that fails leaves a negative r,
    // which skips the remaining steps and ends in the exception below.
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address_.c_str());
    // Makes sd-bus say Hello to the daemon on start, without which a bus gives the connection no
    // name and routes nothing for it.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) {
        // sd-bus reads the variable arguments by the signature, so "us" must go with a C string
        // and "uu" with a 32-bit number.
        if (text) {
            r = sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.velmora.tests.NotificationControl", method, &error, nullptr, signature, id,
                                   text->c_str());
        } else {
            r = sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.velmora.tests.NotificationControl", method, &error, nullptr, signature, id, number);
        }
    }
    // The message belongs to error, so it is copied before the free. It is null when a step before
    // the call failed, hence the general text.
    std::string failure = r < 0 ? (error.message ? error.message : "bus call failed") : "";
    sd_bus_error_free(&error);
    if (bus) sd_bus_flush_close_unref(bus);
    if (!failure.empty()) throw std::runtime_error(failure);
}

} // namespace testsupport
