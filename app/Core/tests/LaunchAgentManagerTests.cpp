/*
 * Checks launch at login, which is kept as a desktop entry file in the autostart folder: switching
 * on writes the file, switching off removes it, and the state is read from the file again at each
 * question. The fixture gives each test its own home, a counter of announcements and a recording
 * logger, so file, announcements and log lines can be compared after each step. Further tests look
 * for entries of other installations and check the quoting that carries program paths through the
 * Exec line.
 */
#include "Core/LaunchAgent/LaunchAgentManager.h"

#include "Core/NotificationNames.h"
#include "Core/tests/CoreTestSupport.h"

#include "platform/desktop/DesktopEntry.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

class LaunchAgentManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        changes = center.addObserver(NotificationName::launchAppAtLoginDidChangeKey,
                                     [this](const platform::Notification&) { ++posted; });
    }

    // Starts from the defaults, whose autostart folder lies under the test's home, and replaces
    // only the two program paths. It creates nothing, so a test can also name an installation that
    // is not there.
    LaunchAgentManager::Locations locations(const fs::path& installFolder) const {
        auto result = LaunchAgentManager::defaultLocations();
        result.runningProgram = installFolder / "Velmora";
        result.launcherProgram = installFolder / "VelmoraLauncher";
        return result;
    }

    // An installation folder under the test's home with the launcher in place.
    fs::path installed(const std::string& folder) const {
        const auto where = home.path() / folder;
        fs::create_directories(where);
        std::ofstream(where / "VelmoraLauncher") << "#!/bin/sh\n";
        // A new file gets no execute permission from the stream, and an entry whose launcher
        // cannot be executed reads as off. The temporary stream has closed the file by this point.
        fs::permissions(where / "VelmoraLauncher", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        return where;
    }

    // Managers made in one test share the logger and the notification center, so the lines and the
    // announcement count add up across them.
    LaunchAgentManager make(LaunchAgentManager::Locations where) {
        return LaunchAgentManager(std::move(where), logger, &center);
    }

    // Replaces earlier content, which lets the table test write one entry file again and again.
    // Missing parent folders are created on the way.
    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    testsupport::TempHome home;
    platform::NotificationCenter center;
    // Declared after the center so that it is destroyed before it, in reverse order of
    // declaration.
    platform::ObserverToken changes;
    int posted = 0;
    std::shared_ptr<testing::RecordingLineLogger> logger = std::make_shared<testing::RecordingLineLogger>();
};

TEST_F(LaunchAgentManagerTest, OnWritesTheLauncherEntryOffRemovesItAndEachSuccessIsAnnounced) {
    const auto install = installed("opt/velmora/bin");
    auto manager = make(locations(install));
    EXPECT_EQ(LaunchAgentManager::launcherIdentifier(), "com.quillon.macos.crewvane.QuillonCrewvaneLauncher");
    EXPECT_EQ(manager.entryPath(),
              home.path() / "config" / "autostart" / "com.quillon.macos.crewvane.QuillonCrewvaneLauncher.desktop")
        << "the autostart folder sits beside the preferences folder";
    EXPECT_FALSE(manager.isLaunchAtLoginEnabled());

    // Asserted rather than expected, since the steps below read the file this call writes.
    ASSERT_TRUE(manager.setLaunchAtLogin(true));
    EXPECT_TRUE(manager.isLaunchAtLoginEnabled());
    EXPECT_EQ(posted, 1);
    auto entry = platform::DesktopEntry::read(manager.entryPath());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("Type"), "Application");
    // Exactly one argument comes back: the launcher is started without options.
    EXPECT_EQ(platform::DesktopEntry::parseExec(entry->at("Exec")),
              std::vector<std::string>{(install / "VelmoraLauncher").string()});
    // The desktop skips the entry once the launcher is gone (the package removed).
    EXPECT_EQ(entry->count("TryExec") ? entry->at("TryExec") : "", (install / "VelmoraLauncher").string());
    // Nothing but the entry is left in the folder (the temporary file was renamed).
    EXPECT_EQ(std::distance(fs::directory_iterator(manager.entryPath().parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(manager.setLaunchAtLogin(false));
    EXPECT_FALSE(fs::exists(manager.entryPath()));
    EXPECT_FALSE(manager.isLaunchAtLoginEnabled());
    EXPECT_EQ(posted, 2);
    // Switching off what is already off is no failure.
    EXPECT_TRUE(manager.setLaunchAtLogin(false));
    // Announcements count successful calls, not changes of state. The file was already gone, yet
    // the counter goes from 2 to 3.
    EXPECT_EQ(posted, 3);
    EXPECT_TRUE(logger->lines().empty());
}

TEST_F(LaunchAgentManagerTest, AnEntryTurnedOffByTheDesktopOrDamagedOrNamingNoProgramReadsAsOff) {
    const auto install = installed("opt/velmora/bin");
    auto manager = make(locations(install));
    // The same entry from an installation whose launcher is gone.
    auto removed = make(locations(home.path() / "removed" / "bin"));
    const auto launcher = (install / "VelmoraLauncher").string();
    fs::create_directories(home.path() / "plain");
    // The file exists but never gets an execute permission, so the case using it fails on that
    // alone.
    std::ofstream(home.path() / "plain" / "VelmoraLauncher") << "not a program";
    const auto notExecutable = (home.path() / "plain" / "VelmoraLauncher").string();
    // The text becomes the whole entry file, and the two flags tell whether it must read as on and
    // whether reading it must leave a log line.
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
        bool logged;
    };
    // A TryExec that is missing, not executable or a folder turns the entry off even when Exec
    // names a good program. Without TryExec the first word of Exec decides: an absolute path must
    // exist, a bare name must be found along PATH, and a relative path such as "bin/sh" does not
    // count. "Hidden=true" is added to a text that otherwise reads as on, so that line alone makes
    // the difference. Only the text without a group is damaged enough to be logged.
    const std::vector<Case> cases{
        {"ours", manager.entryText(), true, false},
        {"ours, the launcher gone", removed.entryText(), false, false},
        {"no TryExec, the program gone", "[Desktop Entry]\nExec=" + (home.path() / "gone").string() + "\n", false, false},
        {"no TryExec, the program there", "[Desktop Entry]\nExec=" + launcher + " --hidden\n", true, false},
        {"TryExec gone, Exec there", "[Desktop Entry]\nTryExec=" + (home.path() / "gone").string() + "\nExec=" + launcher + "\n", false, false},
        {"TryExec not executable", "[Desktop Entry]\nTryExec=" + notExecutable + "\nExec=" + launcher + "\n", false, false},
        {"TryExec a folder", "[Desktop Entry]\nTryExec=" + install.string() + "\nExec=" + launcher + "\n", false, false},
        {"a name found along PATH", "[Desktop Entry]\nExec=sh -c true\n", true, false},
        {"a name not along PATH", "[Desktop Entry]\nExec=velmora-no-such-program\n", false, false},
        {"a relative path", "[Desktop Entry]\nExec=bin/sh\n", false, false},
        {"hidden", manager.entryText() + "Hidden=true\n", false, false},
        {"disabled in GNOME", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\nExec=/x\n", false, false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false, false},
        {"open quote", "[Desktop Entry]\nExec=\"/opt/a b\n", false, false},
        {"no group", "Exec=/x\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines left by an earlier case would otherwise count for this one.
        logger->clear();
        write(manager.entryPath(), c.text);
        EXPECT_EQ(manager.isLaunchAtLoginEnabled(), c.enabled);
        EXPECT_EQ(!logger->lines().empty(), c.logged);
    }
}

TEST_F(LaunchAgentManagerTest, UnwritableFolderFailsWithTheLineAndAnnouncesNothing) {
    auto where = locations("/opt/velmora/bin");
    // A file where the folder should be stops even root.
    write(home.path() / "blocker", "x");
    where.autostartFolder = home.path() / "blocker" / "autostart";
    auto manager = make(where);
    // A failed write shows in three places: the result is false, no announcement goes out and
    // exactly one error line is logged.
    EXPECT_FALSE(manager.setLaunchAtLogin(true));
    EXPECT_EQ(posted, 0);
    ASSERT_EQ(logger->lines().size(), 1u);
    // Searching backwards from position 0 only tests whether the line starts with this text. The
    // system's own error text behind it may differ between machines.
    EXPECT_EQ(logger->lines()[0].rfind("error: [LaunchAgentManager] Failed to register launch agent with error: ", 0), 0u)
        << logger->lines()[0];

    // An entry path that is a folder with content cannot be removed.
    auto blocked = make(locations("/opt/velmora/bin"));
    // The helper creates parent folders, so the entry path itself becomes a folder here.
    write(blocked.entryPath() / "inside", "x");
    logger->clear();
    EXPECT_FALSE(blocked.setLaunchAtLogin(false));
    EXPECT_EQ(posted, 0);
    ASSERT_EQ(logger->lines().size(), 1u);
    EXPECT_EQ(logger->lines()[0].rfind("error: [LaunchAgentManager] Failed to unregister launch agent with error: ", 0), 0u);
}

TEST_F(LaunchAgentManagerTest, APathWithBlanksAndQuotesRoundTripsThroughTheEntry) {
    // A blank, double quotes and a dollar sign are each treated differently when the path is
    // quoted.
    const auto install = installed("My Apps/Velmora \"beta\" $1");
    auto manager = make(locations(install));
    ASSERT_TRUE(manager.setLaunchAtLogin(true));
    auto entry = platform::DesktopEntry::read(manager.entryPath());
    ASSERT_TRUE(entry);
    // This is the value after reading, with one backslash before each quote and the dollar sign.
    // The blank needs none, since the surrounding quotes cover it.
    EXPECT_EQ(entry->at("Exec"), "\"" + home.path().string() + "/My Apps/Velmora \\\"beta\\\" \\$1/VelmoraLauncher\"");
    EXPECT_EQ(platform::DesktopEntry::parseExec(entry->at("Exec")),
              std::vector<std::string>{(install / "VelmoraLauncher").string()});
    // TryExec holds the bare path. The quoting rules apply to Exec only, and quotes here would
    // become part of the file name.
    EXPECT_EQ(entry->at("TryExec"), (install / "VelmoraLauncher").string());
    EXPECT_TRUE(manager.isLaunchAtLoginEnabled());
}

TEST_F(LaunchAgentManagerTest, RedundantCopiesAreOtherEntriesOfTheApplicationNamingAnotherProgram) {
    const fs::path install = home.path() / "opt" / "velmora";
    fs::create_directories(install);
    std::ofstream(install / "Velmora") << "program";
    auto where = locations(install);
    where.applicationFolders = {home.path() / "a", home.path() / "b", home.path() / "c", home.path() / "d"};
    auto manager = make(where);
    // None of the four folders exists yet, and that means no copies rather than an error.
    EXPECT_EQ(manager.findRedundantCopies(), std::nullopt);

    // The file name marks an entry as belonging to the application. The last entry below names a
    // different program too, so only its file name keeps it out of the result.
    const std::string entryName = "com.quillon.macos.crewvane.desktop";
    auto entry = [](const std::string& exec) { return "[Desktop Entry]\nType=Application\nExec=" + exec + "\n"; };
    // Our own entry, through a path with a "..": not a copy.
    write(home.path() / "a" / entryName, entry(platform::DesktopEntry::execValue({(install / ".." / "velmora" / "Velmora").string(), "%u"})));
    EXPECT_EQ(manager.findRedundantCopies(), std::nullopt);
    // Another installation, with a blank in its path, and one named by PATH only (not judged).
    write(home.path() / "b" / entryName, entry(platform::DesktopEntry::execValue({"/opt/Old Velmora/bin/Velmora", "%u"})));
    write(home.path() / "c" / entryName, entry("Velmora %u"));
    // Another application's entry is not a copy.
    write(home.path() / "d" / "other.desktop", entry("/usr/bin/other"));
    // The result names the program and not the entry: a file URL with the blank written as %20 and
    // without the "%u" argument. The entries in "a" and "c" add nothing.
    EXPECT_EQ(manager.findRedundantCopies(),
              std::vector<std::string>{"file:///opt/Old%20Velmora/bin/Velmora"});
}

TEST(DesktopEntryExec, QuotingTable) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    // A plain path stays as it is; blanks, apostrophes and other special characters bring quotes.
    // Inside them a backslash, a dollar sign and a backtick each get a backslash, while an
    // apostrophe does not. An empty argument becomes a pair of quotes, since it would otherwise
    // vanish when the line is split.
    const std::vector<Case> cases{
        {"/usr/bin/velmora", "/usr/bin/velmora"},
        {"/a b/c", "\"/a b/c\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"it's", "\"it's\""},
        {"$HOME`x`", "\"\\$HOME\\`x\\`\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(platform::DesktopEntry::quoteArgument(c.argument), c.quoted);
        // Written to a file (string escapes) and read back.
        auto value = platform::DesktopEntry::unescapeValue(platform::DesktopEntry::execValue({c.argument, "%u"}));
        // Two layers of escaping have to cancel out: the quoting of the argument and the string
        // escapes of the file. The "%u" must come back as an argument of its own, unexpanded.
        EXPECT_EQ(platform::DesktopEntry::parseExec(value), (std::vector<std::string>{c.argument, "%u"}));
    }
    // A backslash before a character that needs no escape makes the whole line invalid instead of
    // being dropped.
    EXPECT_EQ(platform::DesktopEntry::parseExec("\"a\\q\""), std::nullopt);
    // A run of blanks or tabs separates once, so no empty arguments appear.
    EXPECT_EQ(platform::DesktopEntry::parseExec("a  b\tc"), (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace
} // namespace velmora
