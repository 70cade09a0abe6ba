// The session bus for libdbus while the program runs set-group-id.
//
// Set-group-id, the program runs in secure-execution mode, in which libdbus ignores
// DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR and then refuses to look further ("Unable to
// autolaunch when setuid"). Qt's D-Bus asks libdbus for the session bus by its type
// (dbus_bus_get_private) for every session connection it opens: its default one, and one of
// its own for each status item (named after the item), so a connection made ahead under
// Qt's default name would not reach the status item. The program therefore defines
// dbus_bus_get_private itself (exported, so it comes before libdbus's for Qt): in secure mode,
// for the session bus, it opens the bus the session names and registers on it as libdbus
// would; in every other case, and for every other bus, libdbus's own function answers.
// This relies on Qt reaching libdbus through its dynamic symbols, and on libdbus's refusal
// being in that function; the Xvfb test whose set-group-id copy of the program registers its
// status item with the watcher (SetGroupIdProgramXvfbTests) fails if either changes.
//
// Only a single unix: address is taken from the environment. Another transport (unixexec:,
// autolaunch:) or a list of several would have this process start programs of the member's
// choosing; a unix socket only connects it to a bus, which the member could do anyway.
// Without one, the bus in the runtime folder: XDG_RUNTIME_DIR, else the real user's
// /run/user/<uid>.
//
// libdbus's development headers are not needed: its few functions are looked up in the
// library Qt already loaded, with their C signatures (stable since libdbus 1.0).

#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" {
struct DBusConnection;
struct DBusError;
DBusConnection* dbus_bus_get_private(int type, DBusError* error);
}

namespace {

using dbus_bool_t = std::uint32_t;
constexpr int sessionBusType = 0;  // DBUS_BUS_SESSION

template <typename Function>
Function next(const char* name) {
    // The definition after this program's: libdbus's.
    if (void* found = ::dlvsym(RTLD_NEXT, name, "LIBDBUS_1_3")) return reinterpret_cast<Function>(found);
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// A value as a D-Bus address may hold it: bytes outside [-0-9A-Za-z_/.\*] as %XX.
std::string addressValue(const std::string& value) {
    static const char hex[] = "0123456789abcdef";
    std::string escaped;
    for (unsigned char c : value) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
                           c == '/' || c == '.' || c == '\\' || c == '*';
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 0xf];
        }
    }
    return escaped;
}

std::string sessionBusAddress() {
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named != nullptr) {
        const std::string address = named;
        if (address.rfind("unix:", 0) == 0 && address.find(';') == std::string::npos) return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && *runtime != '\0' ? std::string(runtime) : "/run/user/" + std::to_string(::getuid());
    return "unix:path=" + addressValue(folder + "/bus");
}

} // namespace

extern "C" DBusConnection* dbus_bus_get_private(int type, DBusError* error) {
    using BusGetPrivate = DBusConnection* (*)(int, DBusError*);
    static const auto libdbusBusGetPrivate = next<BusGetPrivate>("dbus_bus_get_private");
    if (type != sessionBusType || ::getauxval(AT_SECURE) == 0) return libdbusBusGetPrivate(type, error);

    using OpenPrivate = DBusConnection* (*)(const char*, DBusError*);
    using Register = dbus_bool_t (*)(DBusConnection*, DBusError*);
    using Close = void (*)(DBusConnection*);
    using SetExitOnDisconnect = void (*)(DBusConnection*, dbus_bool_t);
    static const auto openPrivate = next<OpenPrivate>("dbus_connection_open_private");
    static const auto registerOnBus = next<Register>("dbus_bus_register");
    static const auto close = next<Close>("dbus_connection_close");
    static const auto unref = next<Close>("dbus_connection_unref");
    static const auto setExitOnDisconnect = next<SetExitOnDisconnect>("dbus_connection_set_exit_on_disconnect");
    if (!openPrivate || !registerOnBus || !close || !unref || !setExitOnDisconnect) return libdbusBusGetPrivate(type, error);

    DBusConnection* connection = openPrivate(sessionBusAddress().c_str(), error);
    if (connection == nullptr) return nullptr;
    if (!registerOnBus(connection, error)) {
        close(connection);
        unref(connection);
        return nullptr;
    }
    // As libdbus's own function leaves a connection it made.
    setExitOnDisconnect(connection, 1);
    return connection;
}
