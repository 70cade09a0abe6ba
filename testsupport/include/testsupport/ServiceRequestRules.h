#pragma once

#include "testsupport/LoopbackHttpService.h"

#include <optional>
#include <string>

namespace testsupport {

// The service's checks of the device-facing requests the stand-in answers: the push opt-in
// (POST "/v1/notifications/tokens"), the connection report (POST "/v1/connections"), an
// open connection's location (GET "/v1/open-connections/locations") and the device's
// smart-access name ("/v1/devices/<device>/smartaccess"). Each request must have the form
// the client sends: its method's encoding (JSON body, form body or query), every field the
// request carries present with its type, addresses that are IP literals, known protocol
// names and the device in the path or body being the one the device header names. Fields
// the service does not read are not looked at, so a request is never refused for more than
// the service itself would refuse it for.
class ServiceRequestRules {
public:
    ServiceRequestRules() = delete;

    // Why the service would refuse the request as invalid (its code 1009); nothing when the
    // request passes, or is none of the requests above.
    static std::optional<std::string> violation(const RecordedRequest& request);
    // The device of a smart-access path ("/v1/devices/<device>/smartaccess", as decoded);
    // nothing for any other path.
    static std::optional<std::string> smartAccessDevice(const std::string& path);
};

} // namespace testsupport
