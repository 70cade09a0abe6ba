#include "API/DSPEndpoint.h"

#include "API/B2BEndpoint.h"
#include "API/ServiceConstants.h"
#include "Core/SharedHelpers.h"
#include "Models/DSPCoding.h"

namespace velmora {

DSPEndpoint::Ptr DSPEndpoint::postResults(const DSPResults& results) {
    return Ptr(new DSPEndpoint(Case::postResults, toJSONDictionary(results)));
}
DSPEndpoint::Ptr DSPEndpoint::getRules() { return Ptr(new DSPEndpoint(Case::getRules, std::nullopt)); }
DSPEndpoint::Ptr DSPEndpoint::checkCompliance() { return Ptr(new DSPEndpoint(Case::checkCompliance, std::nullopt)); }

std::string DSPEndpoint::path() const {
    switch (kind_) {
    case Case::postResults: return "/v2/device-security-posture/device/evaluate";
    case Case::getRules:
        return std::string("/v1/device-security-posture/platforms/") + ServiceConstants::platformName + "/rules";
    case Case::checkCompliance:
        return "/v1/device-security-posture/devices/" + percentEscapedPathSegment(B2BEndpoint::deviceIdentifier()) +
               "/compliance";
    }
    return {};
}

clientapi::HTTPMethod DSPEndpoint::method() const {
    return kind_ == Case::postResults ? clientapi::HTTPMethod::post : clientapi::HTTPMethod::get;
}

} // namespace velmora
