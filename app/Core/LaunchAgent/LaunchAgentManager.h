#pragma once

#include "Core/LaunchOnLoginStatusProvider.h"
#include "Core/Logger/LineLogger.h"

#include "platform/concurrency/NotificationCenter.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Launch at login through the launcher's XDG autostart entry
// "<bundle identifier>.QuillonCrewvaneLauncher.desktop", which runs the launcher installed
// beside this program. The entry is written and removed atomically; a change is announced
// ("launchAppAtLoginDidChangeKey") only once it is made. Failures answer false, never throw.
// The entry reads as on only while the desktop would start it: not hidden or switched off,
// and naming a program that is still there (TryExec, else Exec's program).
// It is also what the device-settings report reads, so the reported state is the entry this
// class writes.
class LaunchAgentManager : public LaunchOnLoginStatusProvider {
public:
    struct Locations {
        std::filesystem::path autostartFolder;   // $XDG_CONFIG_HOME/autostart
        std::filesystem::path launcherProgram;   // the launcher of this installation
        std::filesystem::path runningProgram;    // this program
        // Where installed applications' entries live ($XDG_DATA_HOME, then $XDG_DATA_DIRS).
        std::vector<std::filesystem::path> applicationFolders;
    };

    static Locations defaultLocations();

    explicit LaunchAgentManager(Locations locations = defaultLocations(),
                                std::shared_ptr<LineLogger> logger = LineLogger::shared(),
                                platform::NotificationCenter* center = nullptr);

    static std::string launcherIdentifier();
    // The application's own entry name, "<bundle identifier>.desktop".
    static std::string applicationEntryName();
    std::filesystem::path entryPath() const;
    // The autostart entry's text for the launcher.
    std::string entryText() const;

    bool isLaunchAtLoginEnabled() const override;
    bool setLaunchAtLogin(bool enabled);
    // Other installed entries of this application that name another program, as file
    // URLs of those programs; none when there are none.
    std::optional<std::vector<std::string>> findRedundantCopies() const;

    const Locations& locations() const { return locations_; }

private:
    bool writeEntry(std::string& error) const;

    Locations locations_;
    std::shared_ptr<LineLogger> logger_;
    platform::NotificationCenter* center_;
};

} // namespace velmora
