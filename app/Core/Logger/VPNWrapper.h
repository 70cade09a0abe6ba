#pragma once

#include "Core/Logger/VPNWrapperLogger.h"

#include <memory>
#include <string>

namespace velmora {

// The process-wide logger slot of connection control. It is empty when the process
// starts and the driver facade fills it once; lines written while it is empty are
// dropped. Reads and writes of the slot are safe from any thread.
class VPNWrapper {
public:
    static std::shared_ptr<VPNWrapperLogger> logger();
    static void setLogger(std::shared_ptr<VPNWrapperLogger> logger);

    // Write through the installed logger, if any.
    static void info(const std::string& message);
    static void debug(const std::string& message);
    static void error(const std::string& message);
};

} // namespace velmora
