#pragma once

#include "ClientAPISDK/ClientAPIException.h"
#include "ClientAPISDK/DataRequest.h"
#include "ClientAPISDK/DataResponse.h"
#include "ClientAPISDK/Pipeline.h"
#include "ClientAPISDK/Response.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/http/HttpCallbackBatch.h"

#include <functional>
#include <memory>
#include <optional>

namespace clientapi {

// A typed REST call. Create it, set the callbacks, hand it to Manager::execute; exactly
// one of the callbacks then runs, once, on the main queue. Answers the HTTP engine takes in
// together reach the main queue as one block, in the order they were judged.
template <typename T>
class Request : public DataRequest {
public:
    using SuccessCallback = std::function<void(std::optional<Response<T>>)>;
    using FailureCallback = std::function<void(std::optional<Response<Data>>, Error)>;

    Request(bool isAuthRequest_, std::shared_ptr<const EndpointProtocol> endpoint_)
        : DataRequest(isAuthRequest_, std::move(endpoint_)) {}

    static std::shared_ptr<Request> make(bool isAuthRequest_, std::shared_ptr<const EndpointProtocol> endpoint_) {
        return std::make_shared<Request>(isAuthRequest_, std::move(endpoint_));
    }

    SuccessCallback onSuccess;
    FailureCallback onFailure;

    void didSucceed(const DataResponse& response) override {
        std::optional<platform::HttpHeaders> headers_;
        if (response.rawResponse) headers_ = response.rawResponse->headers;
        Response<T> typed(std::move(headers_), response.responseData, std::nullopt);
        Pipeline::applyResponseAdapters(typed, response, responseAdapters);
        // Taken out, so the callbacks (and what they hold) go once they have run.
        auto callback = std::move(onSuccess);
        onSuccess = nullptr;
        onFailure = nullptr;
        platform::HttpCallbackBatch::post(platform::DispatchQueue::main(),
                                          [callback = std::move(callback), typed = std::move(typed)]() mutable {
                                              if (callback) callback(std::move(typed));
                                          });
    }

    void didFail(const DataResponse& response) override {
        std::optional<platform::HttpHeaders> headers_;
        if (response.rawResponse) headers_ = response.rawResponse->headers;
        Response<Data> raw(std::move(headers_), response.responseData, std::nullopt);
        Error error = response.error;
        std::int64_t status = response.rawResponse ? response.rawResponse->statusCode : -99;
        auto callback = std::move(onFailure);
        onFailure = nullptr;
        onSuccess = nullptr;
        platform::HttpCallbackBatch::post(
            platform::DispatchQueue::main(),
            [callback = std::move(callback), raw = std::move(raw), error, status]() mutable {
                if (!callback) return;
                Error reported = error ? error : std::make_exception_ptr(ClientAPIException::unknown(status));
                callback(std::move(raw), reported);
            });
    }
};

} // namespace clientapi
