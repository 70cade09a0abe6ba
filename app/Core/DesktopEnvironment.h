#pragma once

#include <string>
#include <vector>

namespace velmora {

// The environment of the desktop's programs that Velmora starts: the browser xdg-open
// opens for a sign-in or a link, the file manager that shows a log.
//
// A run with a home folder of its own (scripts/run.sh --local gives Velmora a throwaway
// HOME and XDG folders) names the member's own ones in VELMORA_DESKTOP_HOME and
// VELMORA_DESKTOP_XDG_{CONFIG,DATA,STATE,CACHE}_HOME. The browser must get those: with
// Velmora's folder as its home, Chromium starts a first-run profile there, without the
// member's sessions and bookmarks, and leaves its files behind. When VELMORA_DESKTOP_HOME
// names an absolute folder, HOME becomes it and each XDG folder becomes the member's own
// (or is left unset, so the program derives it from the member's home); otherwise the
// environment passes as it is. The VELMORA_DESKTOP_ variables never reach the programs.
class DesktopEnvironment {
public:
    // "NAME=value" entries in, "NAME=value" entries out, in their order.
    static std::vector<std::string> forDesktopPrograms(const std::vector<std::string>& own);
    // The process's environment as "NAME=value" entries.
    static std::vector<std::string> current();

    static constexpr const char* prefix = "VELMORA_DESKTOP_";
};

} // namespace velmora
