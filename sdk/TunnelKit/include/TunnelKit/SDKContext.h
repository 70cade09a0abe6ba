#pragma once

#include "platform/concurrency/DispatchGroup.h"
#include "platform/concurrency/DispatchQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace tunnelkit {

enum class LogLevel { info, debug, error };

// What one tunnel SDK gives the shared core: its module name (the tag in its log lines
// and flow type names), which of the two behaviours it follows, its logger, and the
// process-wide queue, group and time-out that its settings class keeps.
struct SDKContext {
    enum class Flavour {
        core,   // the tunnel-provider SDK (Ferrowave)
        ikev2,  // the IKEv2 SDK's copy with its differences
    };

    std::string moduleName;
    Flavour flavour = Flavour::core;
    // Writes one line to the SDK's logger; does nothing while no logger is set.
    std::function<void(LogLevel, const std::string&)> write;
    std::function<platform::QueuePtr()> operationQueue;
    std::function<platform::DispatchGroup()> operationGroup;
    // Seconds of the connect and reconnect flows' time-out.
    std::function<double()> connectionTimeout;

    void info(const std::string& text) const { if (write) write(LogLevel::info, text); }
    void debug(const std::string& text) const { if (write) write(LogLevel::debug, text); }
    void error(const std::string& text) const { if (write) write(LogLevel::error, text); }
    // "[VPN][<module>]"
    std::string prefix() const { return "[VPN][" + moduleName + "]"; }
    double timeout() const { return connectionTimeout ? connectionTimeout() : 10.0; }
};

using SDKContextPtr = std::shared_ptr<const SDKContext>;

} // namespace tunnelkit
