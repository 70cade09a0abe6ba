/*
 * Turns an error value into an exception whose numeric code is the enum's own value and whose text
 * is the name of the case, and keeps the enum itself in error_ for the caller.
 */
#include "FerrowaveNetworkSDK/FerrowaveManagerStatus.h"

namespace ferrowave {

namespace {
const char* caseName(FerrowaveManagerError error) {
    switch (error) {
    case FerrowaveManagerError::invalidConfiguration: return "invalidConfiguration";
    case FerrowaveManagerError::connectionFailed: return "connectionFailed";
    case FerrowaveManagerError::readWriteFailed: return "readWriteFailed";
    case FerrowaveManagerError::unknown: return "unknown";
    }
    // Reached only by a value outside the four cases, such as one cast from an integer.
    return "unknown";
}
} // namespace

FerrowaveManagerException::FerrowaveManagerException(FerrowaveManagerError error)
    : platform::CodedError("FerrowaveNetworkSDK.FerrowaveManagerError", static_cast<long>(error), caseName(error)),
      error_(error) {}

} // namespace ferrowave
