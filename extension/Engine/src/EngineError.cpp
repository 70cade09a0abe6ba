/*
 * Gives each EngineErrorCode as static text spelled like its enumerator, so the returned pointer
 * needs no freeing.
 */
#include "FerrowaveEngine/EngineError.h"

namespace ferrowave::engine {

const char* toString(EngineErrorCode code) {
    switch (code) {
    case EngineErrorCode::invalidConfiguration: return "invalidConfiguration";
    case EngineErrorCode::engineUnavailable: return "engineUnavailable";
    case EngineErrorCode::engineExited: return "engineExited";
    case EngineErrorCode::controlFailed: return "controlFailed";
    case EngineErrorCode::networkSetupFailed: return "networkSetupFailed";
    case EngineErrorCode::dnsSetupFailed: return "dnsSetupFailed";
    case EngineErrorCode::handshakeTimedOut: return "handshakeTimedOut";
    case EngineErrorCode::alreadyRunning: return "alreadyRunning";
    }
    // Reached only by a value outside the listed cases, such as an integer cast to the enum.
    return "unknown";
}

} // namespace ferrowave::engine
