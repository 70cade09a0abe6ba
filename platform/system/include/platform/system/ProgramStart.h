#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What the application program does first, before Qt or any other library loads anything
// and before a second thread exists. The program runs set-group-id to a group of its own,
// the credential by which the root daemons know it (CodeSignValidator); whatever runs in
// the process can use that credential, so nothing the member chooses may run there.
//
// The loader ignores LD_* in a set-group-id program, and the libraries that read their
// settings with secure_getenv (glibc's iconv, OpenSSL, krb5, p11-kit) ignore theirs. The
// libraries that read a plain getenv do not: Qt's plugin folders, GTK's and GIO's module
// lists, GStreamer's plugin folders, Mesa's and libglvnd's driver folders. Those variables
// are cleared here (codeLoadingVariable names them all). Names that only choose among the
// installed plugins stay (QT_QPA_PLATFORM, QT_STYLE_OVERRIDE, QT_IM_MODULE), as do the ones
// a desktop program needs: display, session bus, runtime folder, locale, theme names.
class ProgramStart {
public:
    // Whether a variable makes a library load code from a place it names (a folder, a module
    // list, a file of module paths).
    static bool codeLoadingVariable(std::string_view name);
    // Clears every such variable from the environment; the names cleared, in order.
    static std::vector<std::string> clearCodeLoadingVariables();

    // The Qt platform theme to set in place of the session's choice, none to leave it. Qt
    // prefers its GTK 3 theme on GTK-based desktops (and takes it when named), and GTK
    // refuses to start in a set-group-id process: it ends the whole program. The theme
    // built into Qt for those desktops is taken instead.
    static std::optional<std::string> platformTheme(const std::optional<std::string>& theme,
                                                    const std::optional<std::string>& currentDesktop);

    // Files the program makes (in the member's home, its sockets) get the member's own group
    // rather than the program's: the filesystem group becomes the real group, for this
    // thread and every thread started after. The effective group, which the daemons read at
    // connect, stays the program's. False when the kernel refused.
    static bool writeFilesWithRealGroup();

    // All of the above, in order; for main() while it is the only thread. Returns the names
    // of the variables cleared.
    static std::vector<std::string> apply();
};

} // namespace platform
