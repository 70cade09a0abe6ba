#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sd_bus;

namespace platform {

class SystemdBusLibrary;

// A call to systemd-resolved that failed: the bus error's name (empty when the bus itself
// could not be reached) and its message.
class ResolvedError : public std::runtime_error {
public:
    ResolvedError(std::string name, const std::string& message)
        : std::runtime_error(message), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// systemd-resolved's per-link settings over its D-Bus API (org.freedesktop.resolve1.Manager
// on the system bus), one connection and one call per step: no resolvectl or busctl child
// on the connect path. Every call is bounded by the time-out given; one client is used by
// one thread at a time. libsystemd is loaded when the first client is made, so a program
// that never needs resolved never loads it.
class ResolvedClient {
public:
    struct Domain {
        std::string name;
        bool routingOnly = false; // "~name": used for lookups only, never as a search suffix
    };

    // The system bus, or the bus at `address` (tests run a private one). Throws
    // ResolvedError when the bus cannot be reached.
    explicit ResolvedClient(std::optional<std::string> address = std::nullopt,
                            std::chrono::milliseconds callTimeout = std::chrono::seconds(2));
    ~ResolvedClient();
    ResolvedClient(const ResolvedClient&) = delete;
    ResolvedClient& operator=(const ResolvedClient&) = delete;

    // True when systemd-resolved runs on this machine (its socket folder holds the service's
    // own socket). A look at the file system, no bus traffic.
    static bool isRunning();

    // Whether the service answers on the bus now.
    bool ping();

    // Each throws ResolvedError on a refusal, a missing service or a time-out. Servers are
    // IPv4 or IPv6 addresses in text; one that is neither is refused before any call.
    void setLinkDNS(int interfaceIndex, const std::vector<std::string>& servers);
    void setLinkDomains(int interfaceIndex, const std::vector<Domain>& domains);
    void setLinkDefaultRoute(int interfaceIndex, bool enable);
    void revertLink(int interfaceIndex);

    // The servers, "~." and the default route: every query goes to these servers.
    void routeAllQueries(int interfaceIndex, const std::vector<std::string>& servers);

private:
    template <typename Append>
    void call(const char* method, Append append);

    const SystemdBusLibrary* library_;  // libsystemd, loaded when the first client is made
    sd_bus* bus_ = nullptr;
};

} // namespace platform
