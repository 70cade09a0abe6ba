#pragma once

#include <string>

namespace velmora {

// The logger through which connection control writes; the application's logger answers it.
class VPNWrapperLogger {
public:
    virtual ~VPNWrapperLogger() = default;
    virtual void info(const std::string& message) = 0;
    virtual void debug(const std::string& message) = 0;
    virtual void error(const std::string& message) = 0;
};

} // namespace velmora
