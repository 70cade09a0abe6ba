#pragma once

#include <string>

namespace ferrowave {

// The logger through which every line of the Ferrowave SDK goes; the application
// implements it. Without one, the SDK writes nothing.
class FerrowaveNetworkSDKLogger {
public:
    virtual ~FerrowaveNetworkSDKLogger() = default;
    virtual void info(const std::string& text) = 0;
    virtual void debug(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
};

} // namespace ferrowave
