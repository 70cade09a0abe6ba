// The screen-saver source against a private session bus of the test's own, on which
// stand-ins take the screen savers' names and send their signals.
#include "platform/desktop/MergedSleepWakeSource.h"
#include "platform/concurrency/RunLoop.h"
#include "platform/desktop/ScreenSaverSleepSource.h"
#include "testsupport/BusConfig.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/MainQueueWait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Event = platform::SleepWakeSource::Event;

// Takes org.freedesktop.ScreenSaver (on the two paths KDE uses) and org.gnome.ScreenSaver,
// and once told to ("go") sends: a peer without either name announcing the screen saver's
// end (heard, it would be a first "wake"); the freedesktop saver going active on both paths
// (one event); the GNOME saver going inactive, then active; the freedesktop saver going
// inactive on both paths (one event). Then "done".
const char* kScreenSaverStandIn = R"(import os, sys, time, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
address, folder = sys.argv[1], sys.argv[2]
class FreedesktopSaver(dbus.service.Object):
    @dbus.service.signal('org.freedesktop.ScreenSaver', signature='b')
    def ActiveChanged(self, active): pass
class GnomeSaver(dbus.service.Object):
    @dbus.service.signal('org.gnome.ScreenSaver', signature='b')
    def ActiveChanged(self, active): pass
impostor_bus = dbus.bus.BusConnection(address)
impostor = FreedesktopSaver(impostor_bus, '/org/freedesktop/ScreenSaver')
bus = dbus.bus.BusConnection(address)
names = [dbus.service.BusName('org.freedesktop.ScreenSaver', bus), dbus.service.BusName('org.gnome.ScreenSaver', bus)]
kde_short = FreedesktopSaver(bus, '/ScreenSaver')
kde_long = FreedesktopSaver(bus, '/org/freedesktop/ScreenSaver')
gnome = GnomeSaver(bus, '/org/gnome/ScreenSaver')
open(os.path.join(folder, 'ready'), 'w').write('ready')
loop = GLib.MainLoop()
def poll():
    if not os.path.exists(os.path.join(folder, 'go')):
        return True
    impostor.ActiveChanged(False)
    impostor_bus.flush()
    time.sleep(0.2)
    kde_short.ActiveChanged(True)
    kde_long.ActiveChanged(True)
    gnome.ActiveChanged(False)
    gnome.ActiveChanged(True)
    kde_long.ActiveChanged(False)
    kde_short.ActiveChanged(False)
    bus.flush()
    open(os.path.join(folder, 'done'), 'w').write('done')
    GLib.timeout_add(500, loop.quit)
    return False
GLib.timeout_add(50, poll)
loop.run()
)";

bool appears(const fs::path& path) {
    for (int i = 0; i < 400 && !fs::exists(path); ++i) ::usleep(50 * 1000);
    return fs::exists(path);
}

TEST(ScreenSaverSleepSourceTest, ScreenSaverChangesBecomeScreenEventsOnTheMainQueueOnce) {
    if (!fs::exists("/usr/bin/dbus-daemon") || std::system("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs dbus-daemon and python3-dbus with python3-gi for the screen-saver stand-in";
    const fs::path folder = fs::temp_directory_path() / ("velmora-screensaver-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string socket = (folder / "bus").string();
    {
        std::ofstream(folder / "bus.conf") << testsupport::busConfig("session", "unix:path=" + socket);
        std::ofstream(folder / "saver.py") << kScreenSaverStandIn;
    }
    const std::string address = "unix:path=" + socket;
    {
        testsupport::ChildProcess bus({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + (folder / "bus.conf").string()});
        ASSERT_TRUE(testsupport::busListens(socket)) << "the private bus did not start";
        testsupport::ChildProcess saver({"/usr/bin/python3", (folder / "saver.py").string(), address, folder.string()});
        ASSERT_TRUE(appears(folder / "ready")) << "the screen-saver stand-in did not start";

        std::vector<Event> events;
        std::vector<bool> onMain;
        // Heard through the merged source, as the workspace observer hears it.
        platform::MergedSleepWakeSource source({std::make_shared<platform::ScreenSaverSleepSource>(address)});
        ASSERT_TRUE(source.start([&](Event event) {
            events.push_back(event);
            onMain.push_back(platform::isMainThread());
        }));
        std::ofstream(folder / "go") << "go";
        ASSERT_TRUE(appears(folder / "done")) << "the stand-in did not send its signals";
        // The impostor's signal or a repeated one would come before the last, and show.
        EXPECT_TRUE(testsupport::runMainQueueUntil([&] { return events.size() >= 4; }, 20s));
        EXPECT_EQ(events, (std::vector<Event>{Event::screensDidSleep, Event::screensDidWake, Event::screensDidSleep,
                                              Event::screensDidWake}));
        EXPECT_EQ(onMain, std::vector<bool>(events.size(), true));
    }
    fs::remove_all(folder);
}

TEST(ScreenSaverSleepSourceTest, WithoutASessionBusNothingIsHeard) {
    platform::ScreenSaverSleepSource source("unix:path=/nonexistent/velmora-test-session-bus");
    EXPECT_FALSE(source.start([](Event) { ADD_FAILURE() << "an event without a bus"; }));
    // One source heard is enough for the merged one; none is not.
    platform::MergedSleepWakeSource merged({std::make_shared<platform::ScreenSaverSleepSource>(
        "unix:path=/nonexistent/velmora-test-session-bus")});
    EXPECT_FALSE(merged.start([](Event) {}));
}

} // namespace
