/*
 * Holds the outcome of one request and derives a status and a verdict from it. The first
 * constructor moves the request, if present, into shared storage and delegates to the second.
 */
#include "ClientAPISDK/DataResponse.h"

#include "ClientAPISDK/ClientAPIException.h"

#include "platform/http/HttpError.h"

namespace clientapi {

DataResponse::DataResponse(std::optional<platform::HttpRequest> request_, std::optional<Data> responseData_,
                           std::optional<platform::HttpResponse> rawResponse_, Error error_)
    : DataResponse(request_ ? std::make_shared<const platform::HttpRequest>(std::move(*request_)) : nullptr,
                   std::move(responseData_), std::move(rawResponse_), std::move(error_)) {}

DataResponse::DataResponse(std::shared_ptr<const platform::HttpRequest> request_, std::optional<Data> responseData_,
                           std::optional<platform::HttpResponse> rawResponse_, Error error_)
    : request(std::move(request_)), responseData(std::move(responseData_)), rawResponse(std::move(rawResponse_)),
      error(std::move(error_)) {}

// A received HTTP status wins over the error's platform code, and -99 means there is neither. An
// error of a type platformErrorCode does not know gives 0.
int DataResponse::statusCode() const {
    if (rawResponse) return rawResponse->statusCode;
    if (auto code = platformErrorCode(error)) return *code;
    return -99;
}

// A 204 response with an error set is still a failure.
DataResponse::Result DataResponse::result() const {
    if (!error && rawResponse && rawResponse->statusCode >= 200 && rawResponse->statusCode <= 299) return Result::success;
    return Result::failure;
}

} // namespace clientapi
