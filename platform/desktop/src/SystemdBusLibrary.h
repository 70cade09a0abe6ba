#pragma once

#include <systemd/sd-bus.h>

namespace platform {

// libsystemd's bus calls that ResolvedClient makes, found in the library when a client is
// first made rather than bound when the program starts. Short-lived programs that reach
// systemd-resolved only on some machines (the DNS tool, which openvpn starts on every
// connect and disconnect) then load libsystemd and what it pulls in (gcrypt, the
// compression libraries, libcap) only on those machines, and only when they call it.
class SystemdBusLibrary {
public:
    // The library, loaded once; nullptr when it cannot be loaded or lacks a call.
    static const SystemdBusLibrary* get();

    int (*busNew)(sd_bus**) = nullptr;
    int (*busSetAddress)(sd_bus*, const char*) = nullptr;
    int (*busSetBusClient)(sd_bus*, int) = nullptr;
    int (*busStart)(sd_bus*) = nullptr;
    int (*busOpenSystem)(sd_bus**) = nullptr;
    sd_bus* (*busUnref)(sd_bus*) = nullptr;
    sd_bus* (*busFlushCloseUnref)(sd_bus*) = nullptr;
    int (*busSetMethodCallTimeout)(sd_bus*, uint64_t) = nullptr;
    int (*busCall)(sd_bus*, sd_bus_message*, uint64_t, sd_bus_error*, sd_bus_message**) = nullptr;
    int (*busCallMethod)(sd_bus*, const char*, const char*, const char*, const char*, sd_bus_error*, sd_bus_message**,
                         const char*, ...) = nullptr;
    void (*errorFree)(sd_bus_error*) = nullptr;
    int (*messageNewMethodCall)(sd_bus*, sd_bus_message**, const char*, const char*, const char*, const char*) = nullptr;
    int (*messageAppend)(sd_bus_message*, const char*, ...) = nullptr;
    int (*messageAppendArray)(sd_bus_message*, char, const void*, size_t) = nullptr;
    int (*messageOpenContainer)(sd_bus_message*, char, const char*) = nullptr;
    int (*messageCloseContainer)(sd_bus_message*) = nullptr;
    sd_bus_message* (*messageUnref)(sd_bus_message*) = nullptr;

private:
    SystemdBusLibrary() = default;
    bool load();
};

} // namespace platform
