#pragma once

#include <string>

namespace ikev2 {

// The logger through which every line of the IKEv2 SDK goes; the application implements
// it. Without one, the SDK writes nothing.
class IKEv2NetworkSDKLogger {
public:
    virtual ~IKEv2NetworkSDKLogger() = default;
    virtual void info(const std::string& text) = 0;
    virtual void debug(const std::string& text) = 0;
    virtual void error(const std::string& text) = 0;
};

} // namespace ikev2
