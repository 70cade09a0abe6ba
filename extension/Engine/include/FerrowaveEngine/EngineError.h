#pragma once

#include <stdexcept>
#include <string>

namespace ferrowave::engine {

enum class EngineErrorCode {
    invalidConfiguration, // a value of the provider configuration is missing or malformed
    engineUnavailable,    // wireguard-go cannot be found or started
    engineExited,         // wireguard-go ended on its own
    controlFailed,        // the control socket refused or broke a request
    networkSetupFailed,   // an address, link, route or rule could not be set
    dnsSetupFailed,       // the DNS servers could not be applied
    handshakeTimedOut,    // the gateway never answered the handshake
    alreadyRunning,       // start() on a running engine
};

const char* toString(EngineErrorCode code);

// The one exception type of the engine. Messages never carry key material.
class EngineError : public std::runtime_error {
public:
    EngineError(EngineErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    EngineErrorCode code() const { return code_; }

private:
    EngineErrorCode code_;
};

} // namespace ferrowave::engine
