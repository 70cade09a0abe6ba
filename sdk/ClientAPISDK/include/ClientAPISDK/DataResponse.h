#pragma once

#include "ClientAPISDK/Error.h"
#include "ClientAPISDK/JSONDecoding.h"

#include "platform/http/HttpRequest.h"

#include <memory>
#include <optional>

namespace clientapi {

// The raw outcome of one exchange.
class DataResponse {
public:
    enum class Result { success, failure };

    DataResponse(std::optional<platform::HttpRequest> request, std::optional<Data> responseData,
                 std::optional<platform::HttpResponse> rawResponse, Error error);
    // The request shared with the task that sent it.
    DataResponse(std::shared_ptr<const platform::HttpRequest> request, std::optional<Data> responseData,
                 std::optional<platform::HttpResponse> rawResponse, Error error);

    // The request as it was sent; absent when none was.
    const std::shared_ptr<const platform::HttpRequest> request;
    // The body (the raw response's own body is moved here).
    const std::optional<Data> responseData;
    // Absent on a transport failure.
    const std::optional<platform::HttpResponse> rawResponse;
    // The transport error, later replaced by the mapped error.
    Error error;

    // The HTTP status; without a response, the error's platform code; else -99.
    int statusCode() const;
    // success: no error and a status of 200 to 299.
    Result result() const;
};

using DataResponsePtr = std::shared_ptr<DataResponse>;

} // namespace clientapi
