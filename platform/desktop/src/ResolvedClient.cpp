/*
 * Sets the DNS servers, domains and default route of a network link in systemd-resolved over
 * D-Bus. libsystemd is reached through the function table in library_, so the constructor throws
 * when it cannot be loaded. The constructor opens one connection, which the methods share and the
 * destructor closes. The link methods hand call a function that appends their arguments; call
 * sends the message and turns a failure into a ResolvedError, while ping reports failure as false.
 */
#include "platform/desktop/ResolvedClient.h"

#include "SystemdBusLibrary.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <cstring>

namespace platform {

namespace {
constexpr const char* kService = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";

// Takes an error number of either sign, so -2 and 2 give the same text.
std::string describe(int r) { return std::strerror(r < 0 ? -r : r); }

struct Address {
    int family = 0;
    unsigned char bytes[16] = {};
    size_t size = 0;
};

Address parseAddress(const std::string& text) {
    Address address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes) == 1) {
        address.family = AF_INET;
        address.size = 4;
    } else if (::inet_pton(AF_INET6, text.c_str(), address.bytes) == 1) {
        address.family = AF_INET6;
        address.size = 16;
    } else {
        throw ResolvedError("", "not an IP address: \"" + text + "\"");
    }
    return address;
}
} // namespace

ResolvedClient::ResolvedClient(std::optional<std::string> address, std::chrono::milliseconds callTimeout)
    : library_(SystemdBusLibrary::get()) {
    if (!library_) throw ResolvedError("", "system bus: libsystemd cannot be loaded");
    int r;
    if (address) {
        r = library_->busNew(&bus_);
        if (r >= 0) r = library_->busSetAddress(bus_, address->c_str());
        // Makes the connection introduce itself to a message bus, which a connection built by hand
        // does not do on its own.
        if (r >= 0) r = library_->busSetBusClient(bus_, 1);
        if (r >= 0) r = library_->busStart(bus_);
    } else {
        r = library_->busOpenSystem(&bus_);
    }
    if (r >= 0) {
        // Milliseconds to microseconds: 5000 ms becomes 5000000. call relies on this limit by
        // passing 0.
        r = library_->busSetMethodCallTimeout(bus_, static_cast<uint64_t>(callTimeout.count()) * 1000);
    }
    if (r < 0) {
        // The destructor does not run when a constructor throws, so the connection is closed here.
        if (bus_) library_->busFlushCloseUnref(bus_);
        bus_ = nullptr;
        throw ResolvedError("", "system bus: " + describe(r));
    }
}

ResolvedClient::~ResolvedClient() {
    if (bus_) library_->busFlushCloseUnref(bus_);
}

// Looks for the service's socket in the file system, so it needs no bus connection. ping is the
// test that the service answers.
bool ResolvedClient::isRunning() {
    struct stat info {};
    return ::stat("/run/systemd/resolve/io.systemd.Resolve", &info) == 0;
}

// append gets the new message and returns a negative error number on failure. It must not throw,
// since the message is released by plain calls after it. The reply's content is dropped.
template <typename Append>
void ResolvedClient::call(const char* method, Append append) {
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = library_->messageNewMethodCall(bus_, &message, kService, kPath, kManager, method);
    if (r >= 0) r = append(message);
    if (r < 0) {
        library_->messageUnref(message);
        throw ResolvedError("", std::string(method) + ": " + describe(r));
    }
    // 0: the connection's own time-out, set when it was opened.
    r = library_->busCall(bus_, message, 0, &error, &reply);
    library_->messageUnref(message);
    library_->messageUnref(reply);
    if (r < 0) {
        // Name and text are copied out before errorFree releases them. The service's own message
        // is preferred to the general text for the number.
        std::string name = error.name ? error.name : "";
        std::string text = std::string(method) + ": " + (error.message ? error.message : describe(r));
        library_->errorFree(&error);
        throw ResolvedError(name, text);
    }
}

bool ResolvedClient::ping() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = library_->busCallMethod(bus_, kService, kPath, "org.freedesktop.DBus.Peer", "Ping", &error, &reply, "");
    library_->messageUnref(reply);
    library_->errorFree(&error);
    return r >= 0;
}

void ResolvedClient::setLinkDNS(int interfaceIndex, const std::vector<std::string>& servers) {
    std::vector<Address> addresses;
    // Addresses are parsed before the message exists: a bad second entry throws while nothing has
    // been sent and no message needs releasing.
    for (const auto& server : servers) addresses.push_back(parseAddress(server));
    call("SetLinkDNS", [&](sd_bus_message* m) {
        int r = library_->messageAppend(m, "i", interfaceIndex);
        // An array of structs, each holding the address family and the raw bytes. Each container
        // opened must be closed again, the outer one after the loop.
        if (r >= 0) r = library_->messageOpenContainer(m, 'a', "(iay)");
        for (const auto& address : addresses) {
            if (r >= 0) r = library_->messageOpenContainer(m, 'r', "iay");
            if (r >= 0) r = library_->messageAppend(m, "i", address.family);
            if (r >= 0) r = library_->messageAppendArray(m, 'y', address.bytes, address.size);
            if (r >= 0) r = library_->messageCloseContainer(m);
        }
        if (r >= 0) r = library_->messageCloseContainer(m);
        return r;
    });
}

void ResolvedClient::setLinkDomains(int interfaceIndex, const std::vector<Domain>& domains) {
    call("SetLinkDomains", [&](sd_bus_message* m) {
        int r = library_->messageAppend(m, "i", interfaceIndex);
        if (r >= 0) r = library_->messageOpenContainer(m, 'a', "(sb)");
        for (const auto& domain : domains) {
            // The cast matches the int that sd-bus reads for a D-Bus boolean in variable
            // arguments.
            if (r >= 0) r = library_->messageAppend(m, "(sb)", domain.name.c_str(), static_cast<int>(domain.routingOnly));
        }
        if (r >= 0) r = library_->messageCloseContainer(m);
        return r;
    });
}

void ResolvedClient::setLinkDefaultRoute(int interfaceIndex, bool enable) {
    call("SetLinkDefaultRoute",
         [&](sd_bus_message* m) { return library_->messageAppend(m, "ib", interfaceIndex, static_cast<int>(enable)); });
}

void ResolvedClient::revertLink(int interfaceIndex) {
    call("RevertLink", [&](sd_bus_message* m) { return library_->messageAppend(m, "i", interfaceIndex); });
}

// Marks the root domain "." as routing only, which matches every name, and makes the link a
// default route. These are three separate calls: if a later one throws, the earlier ones stay in
// force until revertLink.
void ResolvedClient::routeAllQueries(int interfaceIndex, const std::vector<std::string>& servers) {
    setLinkDNS(interfaceIndex, servers);
    setLinkDomains(interfaceIndex, {{".", true}});
    setLinkDefaultRoute(interfaceIndex, true);
}

} // namespace platform
