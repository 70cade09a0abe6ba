/*
 * Refuses every profile with connectionFailed and one shared message: the check throws it, while a
 * start hands it to the sink with a disconnected status before returning.
 */
#include "platform/NEIKEv2Backend.h"

#include "platform/NEVPNError.h"

namespace platform {

void NEIKEv2Backend::check(const NEVPNProfile&) {
    throw NEVPNException(NEVPNError::connectionFailed, unavailableMessage);
}

void NEIKEv2Backend::start(const NEVPNProfile&, StatusSink sink) {
    if (sink) sink(NEVPNStatus::disconnected, ErrorObject{NEVPNErrorDomain, static_cast<long>(NEVPNError::connectionFailed),
                                                          unavailableMessage});
}

} // namespace platform
