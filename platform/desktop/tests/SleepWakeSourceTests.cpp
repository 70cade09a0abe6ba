// The logind sleep source against a private bus of the test's own, on which a stand-in
// takes logind's name and sends its signals.
#include "platform/concurrency/RunLoop.h"
#include "testsupport/BusConfig.h"
#include "testsupport/MainQueueWait.h"
#include "platform/desktop/SleepWakeSource.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Event = platform::SleepWakeSource::Event;

// Takes logind's name and, once told to ("go"), sends: sleep, wake, a shutdown that is
// called off (false: nothing to report) and a shutdown. Another peer without the name sends
// a sleep first, which must not count.
const char* kLogindStandIn = R"(import os, sys, time, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
address, folder = sys.argv[1], sys.argv[2]
M = 'org.freedesktop.login1.Manager'
class Manager(dbus.service.Object):
    @dbus.service.signal(M, signature='b')
    def PrepareForSleep(self, start): pass
    @dbus.service.signal(M, signature='b')
    def PrepareForShutdown(self, start): pass
impostor_bus = dbus.bus.BusConnection(address)
impostor = Manager(impostor_bus, '/org/freedesktop/login1')
bus = dbus.bus.BusConnection(address)
name = dbus.service.BusName('org.freedesktop.login1', bus)
manager = Manager(bus, '/org/freedesktop/login1')
open(os.path.join(folder, 'ready'), 'w').write('ready')
loop = GLib.MainLoop()
def poll():
    if not os.path.exists(os.path.join(folder, 'go')):
        return True
    impostor.PrepareForSleep(True)
    impostor_bus.flush()
    time.sleep(0.2)
    manager.PrepareForSleep(True)
    manager.PrepareForSleep(False)
    manager.PrepareForShutdown(False)
    manager.PrepareForShutdown(True)
    bus.flush()
    GLib.timeout_add(500, loop.quit)
    return False
GLib.timeout_add(50, poll)
loop.run()
)";

// A program run in the background, ended (and waited for) when the object goes.
class Background {
public:
    // After the fork both processes return from the same call: the child, seeing 0, goes on to
    // replace itself with the program, while the parent keeps the child's id for the destructor. A
    // failed fork leaves -1 here, so construction reports nothing and a caller notices through its
    // own wait for the program.
    explicit Background(std::vector<std::string> argv) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // execv needs an array of char pointers closed by a null one. The pointers borrow from
            // argv, which stays alive in the child until the new program takes over.
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Background() {
        // After a failed fork the id is -1, and kill with -1 would signal every process this user
        // may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// Polls for up to 200 times 50 ms, about 10 seconds. The final check decides the result, so a file
// made during the last sleep still counts.
bool appears(const fs::path& path) {
    for (int i = 0; i < 200 && !fs::exists(path); ++i) ::usleep(50 * 1000);
    return fs::exists(path);
}

TEST(SleepWakeSourceTest, LogindSignalsBecomeEventsOnTheMainQueueInOrder) {
    if (!fs::exists("/usr/bin/dbus-daemon") || std::system("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs dbus-daemon and python3-dbus with python3-gi for the logind stand-in";
    // The process id keeps test runs going on side by side out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("velmora-logind-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string socket = (folder / "bus").string();
    {
        // Each temporary stream closes at the end of its statement, so both files are complete on
        // disk before a process reads them.
        std::ofstream(folder / "bus.conf") << testsupport::busConfig("custom", "unix:path=" + socket);
        std::ofstream(folder / "logind.py") << kLogindStandIn;
    }
    const std::string address = "unix:path=" + socket;
    {
        Background bus({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (folder / "bus.conf").string()});
        ASSERT_TRUE(testsupport::busListens(socket)) << "the private bus did not start";
        Background logind({"/usr/bin/python3", (folder / "logind.py").string(), address, folder.string()});
        ASSERT_TRUE(appears(folder / "ready")) << "the logind stand-in did not start";

        std::vector<Event> events;
        std::vector<bool> onMain;
        platform::LogindSleepWakeSource source(address);
        // Must come before the "go" file, since a bus signal is not kept for listeners that join
        // later.
        ASSERT_TRUE(source.start([&](Event event) {
            events.push_back(event);
            onMain.push_back(platform::isMainThread());
        }));
        std::ofstream(folder / "go") << "go";
        EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return events.size() >= 3; }, 10s));
        // The condition never holds, so this runs the queue for the full 300 ms. Five signals are
        // sent and three events expected; a surplus one, from the peer without the name or the
        // called-off shutdown, gets time to arrive and spoil the comparison.
        testsupport::runMainQueueUntil([] { return false; }, 300ms);
        EXPECT_EQ(events, (std::vector<Event>{Event::willSleep, Event::didWake, Event::willPowerOff}));
        EXPECT_EQ(onMain, std::vector<bool>(events.size(), true));
    }
    // Outside the inner block, so both processes have been ended before their folder goes.
    fs::remove_all(folder);
}

TEST(SleepWakeSourceTest, WithoutABusNothingIsHeard) {
    // Construction with an unreachable address is accepted; the failure shows in the result of
    // start.
    platform::LogindSleepWakeSource source("unix:path=/nonexistent/velmora-test-bus");
    EXPECT_FALSE(source.start([](Event) { ADD_FAILURE() << "an event without a bus"; }));
}

} // namespace
