/*
 * Loads libsystemd at run time and fills a table of its bus functions. The first get() opens the
 * library and looks up each function by name, and load() succeeds only if all are found, so a
 * caller given a table can use any entry in it. A failure is remembered as well: get() then
 * returns nullptr for the rest of the process without another try.
 */
#include "SystemdBusLibrary.h"

#include <dlfcn.h>

namespace platform {

namespace {
template <typename Function>
bool find(void* library, const char* name, Function& function) {
    // dlsym() returns an untyped pointer; the signature comes from the member alone, so its
    // declaration must match the library's function exactly.
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}
} // namespace

const SystemdBusLibrary* SystemdBusLibrary::get() {
    // Loaded once and kept for the life of the process (never closed: clients may live as long).
    static const SystemdBusLibrary* library = [] {
        auto* loaded = new SystemdBusLibrary();
        if (loaded->load()) return static_cast<const SystemdBusLibrary*>(loaded);
        delete loaded;
        return static_cast<const SystemdBusLibrary*>(nullptr);
    }();
    return library;
}

bool SystemdBusLibrary::load() {
    // The soname of Debian's libsystemd0, the package the program depends on.
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    // The chain stops at the first missing name, leaving later entries null; get() then deletes
    // the half-filled table.
    return find(library, "sd_bus_new", busNew) && find(library, "sd_bus_set_address", busSetAddress) &&
           find(library, "sd_bus_set_bus_client", busSetBusClient) && find(library, "sd_bus_start", busStart) &&
           find(library, "sd_bus_open_system", busOpenSystem) && find(library, "sd_bus_unref", busUnref) &&
           find(library, "sd_bus_flush_close_unref", busFlushCloseUnref) &&
           find(library, "sd_bus_set_method_call_timeout", busSetMethodCallTimeout) && find(library, "sd_bus_call", busCall) &&
           find(library, "sd_bus_call_method", busCallMethod) && find(library, "sd_bus_error_free", errorFree) &&
           find(library, "sd_bus_message_new_method_call", messageNewMethodCall) &&
           find(library, "sd_bus_message_append", messageAppend) &&
           find(library, "sd_bus_message_append_array", messageAppendArray) &&
           find(library, "sd_bus_message_open_container", messageOpenContainer) &&
           find(library, "sd_bus_message_close_container", messageCloseContainer) &&
           find(library, "sd_bus_message_unref", messageUnref);
}

} // namespace platform
