#include "platform/system/ProgramStart.h"

#include "testsupport/TempHome.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using platform::ProgramStart;

TEST(ProgramStart, ClearsWhatLoadsCodeAndKeepsWhatADesktopNeeds) {
    struct Case {
        const char* name;
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"QT_PLUGIN_PATH", true},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", true},
        {"QML2_IMPORT_PATH", true},
        {"GTK_MODULES", true},
        {"GTK3_MODULES", true},
        {"GTK_PATH", true},
        {"GTK_IM_MODULE_FILE", true},
        {"GDK_PIXBUF_MODULE_FILE", true},
        {"GIO_EXTRA_MODULES", true},
        {"GIO_MODULE_DIR", true},
        {"GST_PLUGIN_PATH", true},
        {"GST_PLUGIN_SCANNER", true},
        {"LIBGL_DRIVERS_PATH", true},
        {"__EGL_VENDOR_LIBRARY_DIRS", true},
        {"VK_LAYER_PATH", true},
        {"LD_PRELOAD", true},
        {"LD_LIBRARY_PATH", true},
        {"LD_AUDIT", true},
        // Names that choose among installed plugins, and what a desktop program needs.
        {"QT_QPA_PLATFORM", false},
        {"QT_QPA_PLATFORMTHEME", false},
        {"QT_STYLE_OVERRIDE", false},
        {"QT_IM_MODULE", false},
        {"GTK_THEME", false},
        {"DISPLAY", false},
        {"WAYLAND_DISPLAY", false},
        {"XAUTHORITY", false},
        {"DBUS_SESSION_BUS_ADDRESS", false},
        {"XDG_RUNTIME_DIR", false},
        {"XDG_CURRENT_DESKTOP", false},
        {"HOME", false},
        {"LANG", false},
        {"LC_ALL", false},
        {"MY_LD_PRELOAD", false},
        {"QT_PLUGIN_PATH_X", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgramStart::codeLoadingVariable(c.name), c.cleared);
    }

    // The same table through the real environment: what is cleared is gone, the rest kept.
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& c : cases) {
        const char* value = std::getenv(c.name);
        saved[c.name] = value ? std::optional<std::string>(value) : std::nullopt;
        ::setenv(c.name, "/home/member/.hidden", 1);
    }
    const auto cleared = ProgramStart::clearCodeLoadingVariables();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::getenv(c.name) == nullptr, c.cleared);
        EXPECT_EQ(std::find(cleared.begin(), cleared.end(), c.name) != cleared.end(), c.cleared);
    }
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

// GTK ends a set-group-id program at its start, so Qt's GTK theme must never be chosen:
// neither named by the session nor taken by Qt itself on a GTK-based desktop.
TEST(ProgramStart, NeverLetsQtChooseItsGtkTheme) {
    struct Case {
        std::string name;
        std::optional<std::string> theme;
        std::optional<std::string> desktop;
        std::optional<std::string> replacement;
    };
    const std::vector<Case> cases = {
        {"GNOME, no theme named", std::nullopt, "GNOME", "gnome"},
        {"Ubuntu's GNOME", std::nullopt, "ubuntu:GNOME", "gnome"},
        {"Xfce", std::nullopt, "XFCE", "gnome"},
        {"an empty theme on Cinnamon", "", "X-Cinnamon", "gnome"},
        {"the GTK theme named", "gtk3", "KDE", "gnome"},
        {"the GTK 2 theme named", "GTK2", std::nullopt, "gnome"},
        {"KDE", std::nullopt, "KDE", std::nullopt},
        {"another theme named on GNOME", "qt6ct", "GNOME", std::nullopt},
        {"no desktop", std::nullopt, std::nullopt, std::nullopt},
        {"a desktop whose name only contains GNOME", std::nullopt, "NOTGNOME", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProgramStart::platformTheme(c.theme, c.desktop), c.replacement);
    }
}

// A process that carries another effective group than its real one, as the set-group-id
// program does: after the start, its files get the real group while the effective group
// (what the daemons read at connect) stays.
TEST(ProgramStart, FilesGetTheRealGroupWhileTheEffectiveGroupStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a process with another effective group";
    testsupport::TempHome home;
    const auto folder = home.path();
    ::chmod(folder.c_str(), 0777);
    constexpr gid_t programGroup = 47106;
    const gid_t real = ::getgid();
    // Made before the fork: the child only makes system calls.
    const std::string before = (folder / "before").string(), after = (folder / "after").string();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setresgid(real, programGroup, programGroup) != 0) ::_exit(10);
        auto groupOf = [](const std::string& path) -> gid_t {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            struct stat st {};
            const bool made = fd >= 0 && ::fstat(fd, &st) == 0;
            if (fd >= 0) ::close(fd);
            return made ? st.st_gid : static_cast<gid_t>(-1);
        };
        if (groupOf(before) != programGroup) ::_exit(11);  // what a plain start would do
        if (!ProgramStart::writeFilesWithRealGroup()) ::_exit(12);
        if (groupOf(after) != real) ::_exit(13);
        if (::getegid() != programGroup) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setresgid, 11 the set-up, 12 setfsgid, 13 the file's group, 14 the effective group";
}
