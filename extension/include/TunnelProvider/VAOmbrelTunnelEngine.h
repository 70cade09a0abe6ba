#pragma once

#include "TunnelProvider/FerrowaveTunnelSettings.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace tunnelprovider {

// The engine that carries a Ferrowave tunnel's packets (a userspace tunnel program, for
// example). The provider base class starts it with the settings read from the provider
// configuration and stops it when the tunnel goes down.
class VAOmbrelTunnelEngine {
public:
    // Where the tunnel lives in the kernel, as the service chose it for this provider, and
    // whose traffic it carries.
    struct Placement {
        std::string interfaceName;
        unsigned routingTable = 0;
        unsigned rulePriority = 0; // the first of the tunnel's priorities
        std::optional<uid_t> owner;
    };
    using Completion = std::function<void(std::exception_ptr error)>;
    // Reports that a running tunnel ended on its own (with the reason, if any).
    using Ended = std::function<void(std::exception_ptr error)>;

    virtual ~VAOmbrelTunnelEngine() = default;
    // A start is coming: what needs no settings may get going now (none by default). The
    // stop, or the engine's end, takes back what was prepared when no start followed. idle:
    // kept ready for a later connect, nothing of it shown meanwhile; a prepare that is not
    // idle says the connect is on its way now.
    virtual void prepare(bool idle) { (void)idle; }
    // For the prepare and start that follow (the engine's own choice when never called).
    virtual void place(const Placement& placement) { (void)placement; }
    virtual void start(const FerrowaveTunnelSettings& settings, Ended ended, Completion completion) = 0;
    virtual void stop(std::function<void()> completion) = 0;
};

} // namespace tunnelprovider
