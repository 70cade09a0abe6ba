#include "platform/system/ProgramStart.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {

namespace {
// Each names a folder, a list of modules or a file of module paths that a library loads
// code from.
constexpr std::string_view codeLoadingNames[] = {
    // Qt: the plugin folders (every plugin kind: platform, theme, style, input method,
    // image format, GL integration) and QML's native plugins.
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH",
    // GTK, through Qt's GTK theme or any GTK code: modules, its module folder and prefixes,
    // input method and image loader module files.
    "GTK_MODULES", "GTK3_MODULES", "GTK_PATH", "GTK_EXE_PREFIX", "GTK_IM_MODULE_FILE", "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    // GIO's extra and replacement module folders.
    "GIO_EXTRA_MODULES", "GIO_MODULE_DIR",
    // GStreamer: plugin folders and the scanner program it runs.
    "GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
    "GST_PLUGIN_SCANNER", "GST_PLUGIN_SCANNER_1_0",
    // OpenGL, EGL and Vulkan drivers and layers (Qt's GL integration loads them).
    "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES", "__EGL_EXTERNAL_PLATFORM_CONFIG_DIRS",
    "VK_ICD_FILENAMES", "VK_DRIVER_FILES", "VK_LAYER_PATH", "VK_ADD_LAYER_PATH", "LIBVA_DRIVERS_PATH", "GBM_BACKENDS_PATH",
    // Cyrus SASL and GSS-API mechanisms (libcurl's authentication may load them).
    "SASL_PATH", "GSS_MECH_CONFIG",
    // glibc's iconv modules: ignored by glibc itself here, but cleared for anything else.
    "GCONV_PATH",
};

// Desktops on which Qt prefers its GTK 3 theme (its own list).
bool gtkBasedDesktop(std::string_view desktop) {
    for (std::string_view name : {"GNOME", "X-CINNAMON", "UNITY", "MATE", "XFCE", "LXDE"})
        if (desktop == name) return true;
    return false;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}
} // namespace

bool ProgramStart::codeLoadingVariable(std::string_view name) {
    // Every LD_ variable is the loader's: ignored in a set-group-id program, and cleared so
    // nothing the program starts inherits what the member aimed at it.
    if (name.rfind("LD_", 0) == 0) return true;
    return std::find(std::begin(codeLoadingNames), std::end(codeLoadingNames), name) != std::end(codeLoadingNames);
}

std::vector<std::string> ProgramStart::clearCodeLoadingVariables() {
    // The names first: unsetenv changes the array being read.
    std::vector<std::string> cleared;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        if (codeLoadingVariable(name)) cleared.emplace_back(name);
    }
    for (const auto& name : cleared) ::unsetenv(name.c_str());
    return cleared;
}

std::optional<std::string> ProgramStart::platformTheme(const std::optional<std::string>& theme,
                                                       const std::optional<std::string>& currentDesktop) {
    static const std::string builtIn = "gnome";
    if (theme && !theme->empty()) {
        // Named: kept unless it is a GTK theme.
        return upper(*theme).rfind("GTK", 0) == 0 ? std::optional(builtIn) : std::nullopt;
    }
    if (!currentDesktop) return std::nullopt;
    // XDG_CURRENT_DESKTOP is a colon-separated list; Qt looks at every name in it.
    const std::string desktops = upper(*currentDesktop);
    for (std::size_t at = 0; at <= desktops.size();) {
        auto end = desktops.find(':', at);
        if (end == std::string::npos) end = desktops.size();
        if (gtkBasedDesktop(std::string_view(desktops).substr(at, end - at))) return builtIn;
        at = end + 1;
    }
    return std::nullopt;
}

bool ProgramStart::writeFilesWithRealGroup() {
    const gid_t real = ::getgid();
    ::setfsgid(real);
    // setfsgid answers the group before the change; asked again, the one now in force.
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == real;
}

std::vector<std::string> ProgramStart::apply() {
    auto cleared = clearCodeLoadingVariables();
    auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    if (auto theme = platformTheme(variable("QT_QPA_PLATFORMTHEME"), variable("XDG_CURRENT_DESKTOP")))
        ::setenv("QT_QPA_PLATFORMTHEME", theme->c_str(), 1);
    writeFilesWithRealGroup();
    return cleared;
}

} // namespace platform
