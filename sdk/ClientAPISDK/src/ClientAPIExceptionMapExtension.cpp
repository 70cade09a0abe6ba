/*
 * Turns a failed response into a ClientAPIException. A body that decodes as an APIError decides
 * the case; otherwise the result is unknownException carrying the HTTP status, else the platform
 * error code, else -99, the same order as in DataResponse::statusCode.
 */
#include "ClientAPISDK/ClientAPIExceptionMapExtension.h"

#include "ClientAPISDK/APIError.h"
#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/DataResponse.h"

namespace clientapi {

Error ClientAPIExceptionMapExtension::map(const DataRequest&, const DataResponse& response) {
    if (response.responseData) {
        if (auto apiError = APIError::decode(*response.responseData)) {
            return std::make_exception_ptr(ClientAPIException(apiError));
        }
    }
    std::int64_t code = -99;
    if (response.rawResponse) {
        code = response.rawResponse->statusCode;
    } else if (auto platformCode = platformErrorCode(response.error)) {
        code = *platformCode;
    }
    return std::make_exception_ptr(ClientAPIException::unknown(code));
}

} // namespace clientapi
